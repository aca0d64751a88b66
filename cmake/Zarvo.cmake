# One static library per source folder, named zarvo_<folder>, built from the
# sources its CMakeLists.txt lists; DEPENDS names the libraries whose
# headers and code it uses, so the targets say what the layers are.
# Usage: zarvo_folder_library(<folder> SOURCES file... [DEPENDS lib...] [LIBS extern...])
function(zarvo_folder_library folder)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
    string(REPLACE "-" "_" target "zarvo_${folder}")
    zarvo_library(${target} SOURCES ${ARG_SOURCES} DEPENDS ${ARG_DEPENDS} LIBS ${ARG_LIBS})
endfunction()

# A library of some sources of the current folder (the folder's own, or
# another whose sources live in it).
# Usage: zarvo_library(<target> SOURCES file... [DEPENDS lib...] [LIBS extern...])
function(zarvo_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "The library ${target} lists no sources.")
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS} Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY ZARVO_LIBRARIES ${target})
    zarvo_record_listed_sources(${ARG_SOURCES})
endfunction()

# Notes sources of the current folder as listed by one of its targets.
function(zarvo_record_listed_sources)
    foreach(source IN LISTS ARGN)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        set_property(GLOBAL APPEND PROPERTY ZARVO_LISTED_SOURCES ${path})
    endforeach()
endfunction()

# Fails the configuration when a .cpp file under one of the folders is
# listed by no target: with explicit lists, a file that a merge or a new
# unit brings would otherwise be left out of the build without a word.
function(zarvo_check_listed_sources)
    get_property(listed GLOBAL PROPERTY ZARVO_LISTED_SOURCES)
    foreach(folder IN LISTS ARGN)
        file(GLOB_RECURSE present ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
        foreach(source IN LISTS present)
            if(NOT source IN_LIST listed)
                file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
                message(FATAL_ERROR "The source file '${relative}' is not listed in the CMakeLists.txt of its folder.")
            endif()
        endforeach()
    endforeach()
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

# The engine without the shell and its endpoint, linked whole into a shared library for
# other programs (the C interface, the Java bridge). Only the symbols that
# the version script names are exported, so the engine's own symbols never
# clash with those of the host program.
# Usage: zarvo_shared_engine_library(<target> <version script> <sources>...)
function(zarvo_shared_engine_library target version_script)
    add_library(${target} SHARED ${ARGN})
    zarvo_record_listed_sources(${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    get_property(libs GLOBAL PROPERTY ZARVO_LIBRARIES)
    list(REMOVE_ITEM libs zarvo_shell zarvo_endpoint)
    set(archives "-Wl,--whole-archive")
    foreach(lib IN LISTS libs)
        list(APPEND archives "$<TARGET_FILE:${lib}>")
    endforeach()
    list(APPEND archives "-Wl,--no-whole-archive")
    target_link_libraries(${target} PRIVATE ${archives} ${libs})
    # clang links the sanitizer runtimes into programs only, so the library
    # of a clang sanitizer build takes their symbols from the program that
    # loads it and cannot resolve every symbol itself.
    if(ZARVO_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(${target} PRIVATE "-Wl,--version-script=${version_script}")
    else()
        target_link_options(${target} PRIVATE "-Wl,--version-script=${version_script}" "-Wl,--no-undefined")
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
endfunction()
