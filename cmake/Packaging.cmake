# Install rules and CPack. With KELVORA_DATABASE_PATH set (the system's place for the data) the
# build makes a Debian package; without it, a portable archive: the program and an empty
# database in one folder, to unpack and run anywhere.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VERSION ${KELVORA_VERSION})
set(CPACK_PACKAGE_VENDOR "kelvora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "traffic accounting from proxy logs (WinGate, Squid, W3C)")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${CMAKE_BINARY_DIR}/packaging)
# Made here, as only some generators make a custom command's output folder themselves.
file(MAKE_DIRECTORY ${staged})

if(KELVORA_DATABASE_PATH)
    if(NOT IS_ABSOLUTE "${KELVORA_DATABASE_PATH}")
        message(FATAL_ERROR "KELVORA_DATABASE_PATH must be an absolute path: ${KELVORA_DATABASE_PATH}")
    endif()
    get_filename_component(KELVORA_DATABASE_FOLDER "${KELVORA_DATABASE_PATH}" DIRECTORY)
    set(KELVORA_BACKUP_FOLDER /var/backups/kelvora)
    set(KELVORA_UNIT_BINARY /usr/bin/kelvora)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kelvora developers <kelvora@example.org>")
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The libraries the program links come from shlibdeps; the platform plugin and the group's
    # tool are needed at run time and at install time without being linked.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52), qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-dejavu-core")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3")
    set(CPACK_PACKAGE_DESCRIPTION
        "The program imports the log files of a proxy server (WinGate's Tab-separated
logs, Squid's access.log, W3C extended logs, also gzip-compressed), keeps per
user, site and day how many bytes went each way, keeps the proxy users and
their groups, and writes HTML and CSV reports of traffic per user and of
visited sites. Its windows and messages are in Russian; every action is also
a command (see kelvora --help), and a systemd timer, shipped disabled, runs
the nightly import, backup and retention set in /etc/kelvora/kelvora.conf.

The traffic history is the administrator's data and lies in
${KELVORA_DATABASE_PATH}, a plain SQLite file. The package makes that file,
empty, only when it is absent; an upgrade never touches it, and removal or
purge of the package leave it and its folder in place. Members of the group
kelvora use the program without root.")

    configure_file(${packaging}/postinst.in ${staged}/postinst @ONLY)
    configure_file(${packaging}/postrm.in ${staged}/postrm @ONLY)
    configure_file(${packaging}/prerm ${staged}/prerm COPYONLY)
    file(WRITE ${staged}/conffiles "${KELVORA_CONFIG_PATH}\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${staged}/postinst ${staged}/prerm ${staged}/postrm ${staged}/conffiles)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

    # The package's changelog: the releases' entries, and above them one for a snapshot's own version, so
    # that its newest entry is always the package's version.
    file(READ ${packaging}/changelog releases)
    if(NOT releases MATCHES "^kelvora \\(([^)]+)\\)")
        message(FATAL_ERROR "${packaging}/changelog does not begin with an entry of kelvora")
    endif()
    if(CMAKE_MATCH_1 STREQUAL KELVORA_VERSION)
        file(WRITE ${staged}/changelog "${releases}")
    else()
        set(saved "$ENV{SOURCE_DATE_EPOCH}")
        if(KELVORA_VERSION_EPOCH)
            set(ENV{SOURCE_DATE_EPOCH} ${KELVORA_VERSION_EPOCH})
        endif()
        string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
        if(saved)
            set(ENV{SOURCE_DATE_EPOCH} "${saved}")
        else()
            unset(ENV{SOURCE_DATE_EPOCH})
        endif()
        if(KELVORA_VERSION_COMMIT)
            set(what "Snapshot of commit ${KELVORA_VERSION_COMMIT}, on the way to ${KELVORA_VERSION_BASE}.")
        else()
            set(what "Built from a source tree without its history.")
        endif()
        file(WRITE ${staged}/changelog "kelvora (${KELVORA_VERSION}) unstable; urgency=medium\n\n  * ${what}\n\n"
                                       " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}\n\n${releases}")
    endif()
    execute_process(COMMAND gzip -9nf ${staged}/changelog RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR "gzip of the package's changelog failed")
    endif()
    # The program runs from root's cron too: its folder and file are root's alone to change.
    install(TARGETS kelvora RUNTIME DESTINATION lib/kelvora)
    file(CREATE_LINK ../lib/kelvora/kelvora ${staged}/kelvora SYMBOLIC)
    install(FILES ${staged}/kelvora DESTINATION bin)
    install(FILES ${packaging}/kelvora.desktop DESTINATION share/applications)
    install(FILES ${packaging}/kelvora.svg DESTINATION share/icons/hicolor/scalable/apps)
    install(FILES ${packaging}/copyright ${staged}/changelog.gz DESTINATION share/doc/kelvora)
    execute_process(COMMAND gzip -9nc ${packaging}/kelvora.1 OUTPUT_FILE ${staged}/kelvora.1.gz RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR "gzip of the manual page failed")
    endif()
    install(FILES ${staged}/kelvora.1.gz DESTINATION share/man/man1)
    install(FILES ${packaging}/README.Debian DESTINATION share/doc/kelvora)

    # The nightly job: its configuration (root's until postinst gives it the group) and its units, in
    # the folders the system reads.
    configure_file(${packaging}/kelvora.conf.in ${staged}/kelvora.conf @ONLY)
    get_filename_component(config_folder "${KELVORA_CONFIG_PATH}" DIRECTORY)
    install(FILES ${staged}/kelvora.conf DESTINATION ${config_folder} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
    configure_file(${packaging}/kelvora-nightly.service.in ${staged}/kelvora-nightly.service @ONLY)
    install(FILES ${staged}/kelvora-nightly.service ${packaging}/kelvora-nightly.timer DESTINATION /lib/systemd/system)
    # The import every few minutes, for figures that follow the log.
    configure_file(${packaging}/kelvora-import.service.in ${staged}/kelvora-import.service @ONLY)
    install(FILES ${staged}/kelvora-import.service ${packaging}/kelvora-import.timer DESTINATION /lib/systemd/system)
else()
    set(CPACK_GENERATOR TGZ)
    # An empty database of its own: the build folder's kelvora.mdb may hold the developer's data.
    add_custom_command(OUTPUT ${staged}/kelvora.mdb
        COMMAND ${CMAKE_COMMAND} -E rm -f ${staged}/kelvora.mdb
        COMMAND kelvora-initdb ${staged}/kelvora.mdb
        DEPENDS kelvora-initdb ${PROJECT_SOURCE_DIR}/src/data/schema.sql
        COMMENT "Making the empty database of the portable archive")
    add_custom_target(kelvora_portable_database ALL DEPENDS ${staged}/kelvora.mdb)
    install(TARGETS kelvora RUNTIME DESTINATION .)
    install(FILES ${staged}/kelvora.mdb DESTINATION . PERMISSIONS OWNER_READ OWNER_WRITE)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
endif()

include(CPack)
