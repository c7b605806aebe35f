# lumora_starts_demo(<target>) lets target start the demonstration
# (lumora_demo, built with the examples) as a program of its own, with the
# gate property file it needs: the demonstration's tests and its benchmark
# run it so. Call it where TARGET lumora_demo exists.
function(lumora_starts_demo target)
  target_compile_definitions(${target} PRIVATE
    LUMORA_DEMO_PROGRAM="$<TARGET_FILE:lumora_demo>"
    LUMORA_DEMO_PROPERTIES="${PROJECT_SOURCE_DIR}/examples/demo.properties")
  add_dependencies(${target} lumora_demo)
endfunction()
