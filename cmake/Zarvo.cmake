# One static library per source folder, named zarvo_<folder>.
# Usage: zarvo_folder_library(<folder> [DEPENDS lib...] [LIBS extern...])
function(zarvo_folder_library folder)
    cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
