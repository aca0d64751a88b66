# One static library per source folder, named zarvo_<folder>.
# Usage: zarvo_folder_library(<folder> [DEPENDS lib...] [LIBS extern...]
#                             [EXCLUDE file...])
# EXCLUDE names sources of the folder that belong to another target.
function(zarvo_folder_library folder)
    cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    string(REPLACE "-" "_" target "zarvo_${folder}")
    if(NOT sources)
        # A folder whose first sources are still to come.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        return()
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY ZARVO_LIBRARIES ${target})
endfunction()

# Registries are filled by static objects that nothing references by
# name, so every folder library is linked whole into programs and tests.
function(zarvo_link_all target)
    get_property(libs GLOBAL PROPERTY ZARVO_LIBRARIES)
    set(archives "-Wl,--whole-archive")
    foreach(lib IN LISTS libs)
        list(APPEND archives "$<TARGET_FILE:${lib}>")
    endforeach()
    list(APPEND archives "-Wl,--no-whole-archive")
    # The targets themselves follow for their usage requirements and build order.
    target_link_libraries(${target} PRIVATE ${archives} ${libs})
endfunction()

# The engine without the shell, linked whole into a shared library for
# other programs (the C interface, the Java bridge). Only the symbols that
# the version script names are exported, so the engine's own symbols never
# clash with those of the host program.
# Usage: zarvo_shared_engine_library(<target> <version script> <sources>...)
function(zarvo_shared_engine_library target version_script)
    add_library(${target} SHARED ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    get_property(libs GLOBAL PROPERTY ZARVO_LIBRARIES)
    list(REMOVE_ITEM libs zarvo_shell)
    set(archives "-Wl,--whole-archive")
    foreach(lib IN LISTS libs)
        list(APPEND archives "$<TARGET_FILE:${lib}>")
    endforeach()
    list(APPEND archives "-Wl,--no-whole-archive")
    target_link_libraries(${target} PRIVATE ${archives} ${libs})
    target_link_options(${target} PRIVATE "-Wl,--version-script=${version_script}" "-Wl,--no-undefined")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
endfunction()
