# What an installation holds beside the two programs, and the Debian package that CPack makes
# of it (scripts/package.sh: `cpack -G DEB` in a Release build configured for /usr).
#
#   share/applications/tarvelin.desktop        the menu entry
#   share/icons/hicolor/scalable/apps/         the icon
#   share/metainfo/org.tarvelin.tarvelin.metainfo.xml   AppStream metadata
#   share/man/man1/tarvelin.1.gz, tarvelin-cli.1.gz    the manual pages
#   share/bash-completion/completions/tarvelin-cli
#   share/tarvelin/assets/README               the package's shared data folder; its presence
#                                              beside bin/ tells the programs they are installed
#   share/doc/tarvelin/copyright, changelog.Debian.gz
#   share/lintian/overrides/tarvelin           what lintian need not say of a package built here
include(GNUInstallDirs)

set(TARVELIN_APPSTREAM_ID "org.tarvelin.tarvelin")
set(PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(PACKAGING_OUT "${PROJECT_BINARY_DIR}/packaging")

# Manual pages and the Debian changelog are compressed as Debian wants them: gzip -9, without
# the name and time stamp that would make two builds differ.
set(TARVELIN_GZIPPED)
foreach(source tarvelin.1 tarvelin-cli.1 changelog.Debian)
  set(copy "${PACKAGING_OUT}/${source}")
  add_custom_command(
    OUTPUT "${copy}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${PACKAGING_DIR}/${source}" "${copy}"
    COMMAND gzip -9nf "${copy}"
    DEPENDS "${PACKAGING_DIR}/${source}"
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND TARVELIN_GZIPPED "${copy}.gz")
endforeach()
add_custom_target(tarvelin_packaging_files ALL DEPENDS ${TARVELIN_GZIPPED})

# Folders are made 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(TARVELIN_BUILD_APP)
  install(FILES "${PACKAGING_DIR}/tarvelin.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${PACKAGING_DIR}/tarvelin.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  install(FILES "${PACKAGING_DIR}/${TARVELIN_APPSTREAM_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  install(FILES "${PACKAGING_OUT}/tarvelin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
install(FILES "${PACKAGING_OUT}/tarvelin-cli.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PACKAGING_DIR}/tarvelin-cli.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME tarvelin-cli)
install(FILES "${PACKAGING_DIR}/share-assets/README"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/tarvelin/assets")
install(FILES "${PACKAGING_DIR}/copyright" "${PACKAGING_OUT}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/tarvelin")
# python3 -m tarvelin_dask: the list run on a Dask cluster, in the system's Python path.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/tarvelin_dask"
        DESTINATION "lib/python3/dist-packages"
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES "${PACKAGING_DIR}/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME tarvelin)

# The installed programs bind every symbol at start, so that the whole relocation table can be
# read-only (full RELRO, as Debian builds its packages).
foreach(program tarvelin tarvelin-cli)
  if(TARGET ${program})
    target_link_options(${program} PRIVATE "LINKER:-z,now")
  endif()
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarvelin")
set(CPACK_PACKAGE_VENDOR "The TARVELIN developers")
set(CPACK_PACKAGE_CONTACT "The TARVELIN developers <maintainers@users.noreply.c-seed-505490fd.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "investigate IP addresses: GeoIP, RDAP, whois and reports")
# CPack puts the summary first, as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A desktop tool with which a security analyst investigates one IP address,
or a list of them, on their own workstation: GeoIP from local MaxMind DB
files, registration data over RDAP plus the system whois answer, heuristic
exit flags and a cross-source confidence score, JSON and text reports, and
a batch mode with a per-address CSV, AS clusters, a summary and a world map.
.
The package holds the window, tarvelin, and its command-line companion,
tarvelin-cli, for shells, scripts and machines without a display.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "whois, xdg-utils")
# python3 -m tarvelin_dask runs a list on a Dask cluster.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-distributed")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
