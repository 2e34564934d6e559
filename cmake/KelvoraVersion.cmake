# The program's version, from one place. VERSION names the release being worked towards; the build of
# that release's commit (tagged v<VERSION>) is VERSION itself, and any other commit's build is a snapshot
# before it, VERSION~gitYYYYMMDD.HHMMSS.HASH from the commit's time (UTC), so that each later commit's package
# compares newer (dpkg --compare-versions) and the release newer still. A tree without .git takes the commit
# from packaging/version-commit, which git archive fills in; a tree with neither is VERSION.
#
# Included: kelvora_version(SOURCE_DIR) sets KELVORA_VERSION_BASE, KELVORA_VERSION, KELVORA_VERSION_EPOCH
# (the commit's time, or empty) and KELVORA_VERSION_COMMIT. As a script
# (cmake -DKELVORA_SOURCE_DIR=DIR -P KelvoraVersion.cmake) it prints the version.

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.22)
endif()

function(kelvora_version source_dir)
    file(STRINGS "${source_dir}/VERSION" base LIMIT_COUNT 1 REGEX "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    if(NOT base)
        message(FATAL_ERROR "${source_dir}/VERSION must hold a version such as 1.0.1")
    endif()
    set(epoch "")
    set(commit "")
    set(refs "")
    set(git_dir "")
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS "${source_dir}/.git")
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct%x20%h%x20%D HEAD
                        WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE described
                        RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT failed)
            execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
                            WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE git_dir
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        else()
            set(described "")
        endif()
    elseif(EXISTS "${source_dir}/packaging/version-commit")
        file(STRINGS "${source_dir}/packaging/version-commit" described LIMIT_COUNT 1)
    endif()
    # The commit's time, hash and names (a tag among them as "tag: v1.0.1"); an archive git did not fill in
    # still holds the placeholder.
    if(described MATCHES "^([0-9]+) ([0-9a-f]+) ?(.*)$")
        set(epoch ${CMAKE_MATCH_1})
        set(commit ${CMAKE_MATCH_2})
        set(refs "${CMAKE_MATCH_3}")
    endif()
    set(version ${base})
    string(REPLACE "." "\\." tag "v${base}")
    if(commit AND NOT refs MATCHES "(^|, )tag: ${tag}(,|$)")
        set(saved "$ENV{SOURCE_DATE_EPOCH}")
        set(ENV{SOURCE_DATE_EPOCH} ${epoch})
        string(TIMESTAMP when "%Y%m%d.%H%M%S" UTC)
        if(saved)
            set(ENV{SOURCE_DATE_EPOCH} "${saved}")
        else()
            unset(ENV{SOURCE_DATE_EPOCH})
        endif()
        set(version "${base}~git${when}.${commit}")
    endif()
    set(KELVORA_VERSION_BASE ${base} PARENT_SCOPE)
    set(KELVORA_VERSION ${version} PARENT_SCOPE)
    set(KELVORA_VERSION_EPOCH "${epoch}" PARENT_SCOPE)
    set(KELVORA_VERSION_COMMIT "${commit}" PARENT_SCOPE)
    set(KELVORA_VERSION_GIT_DIR "${git_dir}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT KELVORA_SOURCE_DIR)
        get_filename_component(KELVORA_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    endif()
    kelvora_version("${KELVORA_SOURCE_DIR}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${KELVORA_VERSION}")
endif()
