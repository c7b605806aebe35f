// A test source that includes a header of the task pool's own: no test
// target's include path may reach it (tests/walls/CMakeLists.txt).
#include "tpq/pool.h"

int walls_fixture() { return 0; }
