# Walks over the build's targets, for the settings made once every target is
# defined (cmake/MainJob.cmake, cmake/BuildSpeed.cmake).

# qel_targets_below(<dir> <out var>): every build-system target defined in
# <dir> and the directories below it.
function(qel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    qel_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether each of the target's own sources (not the objects of other targets
# it takes in, nor the sources the build generates) lies under a folder that
# `folders` matches (false for a target with no such source of its own).
function(qel_sources_under target folders out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(all_under FALSE)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    if(source MATCHES "^\\$<" OR path MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    elseif(NOT path MATCHES "/(${folders})/")
      set(all_under FALSE)
      break()
    endif()
    set(all_under TRUE)
  endforeach()
  set(${out} ${all_under} PARENT_SCOPE)
endfunction()
