# make demo   builds and runs the demonstration on this machine (DEMO_ARGS="..."
#             passes it options and an image, e.g. DEMO_ARGS="--generation 5 photo.jpg"),
#             then the portrait, MediaPipe's selfie segmentation blurring the background of
#             a photo (PORTRAIT_ARGS="..." passes it options and a photo of a person).
#             It shows their own debug lines, the engine each network runs on, and
#             warnings and errors from everything; LIBRARY_DEBUG=1 adds the library's
#             debug lines (the task pool's, the runtime's, the power hints').
# make check  builds and runs every test in four legs: x86_64 with g++,
#             AddressSanitizer + UndefinedBehaviorSanitizer and ThreadSanitizer
#             with clang++, and aarch64 cross-built and run under qemu-user;
#             then the builds with optional parts off (check-parts).
# make check-<leg> runs one leg (gcc, asan, tsan, aarch64, or a preset of
#             PART_PRESETS).
# make bench  builds and runs the benchmarks on this machine.
JOBS ?= $(shell nproc)
LEGS := gcc asan tsan aarch64
# g++ builds with optional parts off, each built and tested as a leg is:
# between them every part is off once, and the demonstration runs without
# its network. The checks of the sources alone (their layout, Android's
# headers), which no part changes, are the gcc leg's.
PART_PRESETS := without-tflite without-xnnpack without-armnn without-engines

.PHONY: check check-parts demo bench deps-host deps-bench deps-all clean

check: $(addprefix check-,$(LEGS)) check-parts
check-parts: $(addprefix check-,$(PART_PRESETS))

# leg(<preset>): configure, build and test one leg from its preset.
define leg
.PHONY: check-$(1)
check-$(1): deps-all
	cmake --preset $(1)
	cmake --build --preset $(1) -j $(JOBS)
	ctest --preset $(1) -j $(JOBS)
endef
$(foreach preset,$(LEGS) $(PART_PRESETS),$(eval $(call leg,$(preset))))

# Debug messages pass the module filter when the mask keeps their module:
# 0x10008001 is the demonstration's module alone, 0xFFFFFFFF every module.
# Only the Android log, so that each line shows once.
LIBRARY_DEBUG ?= 0
DEMO_LOG_MASK := $(if $(filter 1,$(LIBRARY_DEBUG)),0xFFFFFFFF,0x10008001)

DEMO_ENV := LUMORA_ULOG_DETAILS_LEVEL=5 LUMORA_ULOG_DETAILS_MASK=$(DEMO_LOG_MASK) LUMORA_ULOG_MODE=1 \
	LUMORA_RUNTIME_DEBUG=1 LUMORA_PROPERTIES=examples/demo.properties

demo: deps-host
	cmake --preset gcc
	cmake --build --preset gcc -j $(JOBS) --target lumora_demo lumora_portrait
	$(DEMO_ENV) LUMORA_TRACE_FILE=build/gcc/lumora_demo.trace.json \
		build/gcc/examples/lumora_demo --output build/gcc/lumora_demo.png $(DEMO_ARGS)
	$(DEMO_ENV) LUMORA_TRACE_FILE=build/gcc/lumora_portrait.trace.json \
		build/gcc/examples/lumora_portrait --output build/gcc/lumora_portrait.png \
		--mask build/gcc/lumora_portrait_mask.png $(PORTRAIT_ARGS)
	@echo "Open the traces in ui.perfetto.dev (Open trace file) or chrome://tracing (Load)"

bench: deps-bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bench/run.sh build/bench

deps-host:
	scripts/install-deps.sh host

deps-bench:
	scripts/install-deps.sh bench

deps-all:
	scripts/install-deps.sh all

clean:
	rm -rf build
