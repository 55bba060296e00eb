# The target "main-job": what tools/demo.sh builds before it runs the main
# job, and nothing more (no test, benchmark or window test): the deliverables,
# the kernel host and the sample programs and tools the job calls. A
# deliverable made for the tests or the benchmarks (its sources under a
# folder "tests" or "bench") is left out.
function(qel_main_job_target)
  add_custom_target(main-job)
  add_dependencies(main-job kernel-host plat-selfcheck plat-boards mensk-setup pardow-boards pardow-grab
                   quillet-grab)
  qel_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(deliverable ${target} QEL_DELIVERABLE)
    if(NOT deliverable)
      continue()
    endif()
    qel_sources_under(${target} "tests|testing|bench" for_tests)
    if(NOT for_tests)
      add_dependencies(main-job ${target})
    endif()
  endforeach()
endfunction()
