# What `cmake --install` puts where, and the Debian package CPack makes of
# it (scripts/package-check.sh builds and checks it):
#   bin/                          nullifex, nullifex-cli
#   share/applications/           the desktop entry
#   share/icons/hicolor/*/apps/   the icon
#   share/metainfo/               the AppStream description
#   share/man/man1/               the manual pages
#   share/nullifex/               the help page, found from the program's
#                                 own folder (bin/../share/nullifex)
#   share/doc/nullifex/           copyright and changelog
set(NFX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS nullifex-cli RUNTIME DESTINATION bin)
if(TARGET nullifex)
  install(TARGETS nullifex RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/nullifex.desktop DESTINATION share/applications)
  foreach(size 48 128 256)
    install(FILES ${NFX_ART_DIR}/nullifex_${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME nullifex.png)
  endforeach()
  install(FILES ${NFX_PACKAGING_DIR}/example.ostrand.nullifex.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${NFX_HELP_FILE} DESTINATION share/nullifex)
endif()

# Manual pages and the changelog compressed as Debian wants them: gzip -9
# without the file's name and time, so every build gives the same bytes.
set(NFX_GZIPPED "")
foreach(source nullifex.1 nullifex-cli.1 changelog)
  set(out ${CMAKE_BINARY_DIR}/packaging/${source}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${NFX_PACKAGING_DIR}/${source} > ${out}
    DEPENDS ${NFX_PACKAGING_DIR}/${source}
    VERBATIM)
  list(APPEND NFX_GZIPPED ${out})
endforeach()
add_custom_target(nfx_packaging_files ALL DEPENDS ${NFX_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/packaging/nullifex-cli.1.gz DESTINATION share/man/man1)
if(TARGET nullifex)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/nullifex.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${NFX_PACKAGING_DIR}/copyright DESTINATION share/doc/nullifex)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/nullifex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nullifex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ostrand)
set(CPACK_PACKAGE_CONTACT "Ostrand <maintainers@ostrand.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "permanently erase, verify and inspect removable media")
# CPack puts the summary above this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Nullifex erases a drive chosen by its letter (a USB stick, an SD card, a
floppy or disk image, a secondary disk), formats and labels it for re-use,
verifies that a drive is clean and shows any sector as a hex dump. The
desktop program comes with a headless front end, nullifex-cli, over the
same engine.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.ostrand.example/nullifex/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps; the formatters
# they run are added. A desktop user reaches devices through the storage
# service, and the windows are laid out in the Liberation fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Liberation Sans: the windows are laid out in it and certificates printed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dosfstools, ntfs-3g, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, polkitd, fonts-liberation")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
