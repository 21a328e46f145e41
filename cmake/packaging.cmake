# What the packages hold beyond the program, and how cpack makes them:
#   cpack --config BUILD/CPackConfig.cmake
# makes autoreg_VERSION_ARCH.deb from a native build and, from the mingw-w64
# build, autoreg-VERSION-win64.zip.

# Whoever builds the package for others puts their own name and address here.
set(AUTOREG_MAINTAINER "autoreg maintainers <autoreg@velkor.net>" CACHE STRING
    "The maintainer named in the Debian package: \"NAME <ADDRESS>\"")

if(WIN32)
  # A Windows administrator gets no manual page: the zip's README.txt says
  # what to do, and the sample installation is ready for C:\UUCP. Every text
  # file has CR LF line ends, as on the DOS machines the program was made for.
  set(zip_dir ${CMAKE_BINARY_DIR}/zip)
  configure_file(packaging/windows/README.txt.in ${zip_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(NEWS ${zip_dir}/NEWS.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${zip_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(examples/reply.txt ${zip_dir}/reply.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(packaging/windows/Velkor.INI.in ${zip_dir}/UUCP/Velkor.INI @ONLY
                 NEWLINE_STYLE CRLF)
  foreach(file systems perms domain)
    configure_file(examples/install/${file} ${zip_dir}/UUCP/${file} @ONLY NEWLINE_STYLE CRLF)
  endforeach()
  install(FILES ${zip_dir}/README.txt ${zip_dir}/NEWS.txt ${zip_dir}/LICENSE.txt
          ${zip_dir}/reply.txt DESTINATION . COMPONENT sample)
  install(DIRECTORY ${zip_dir}/UUCP DESTINATION . COMPONENT sample)
  install(TARGETS rmail RUNTIME DESTINATION UUCP/BIN COMPONENT sample)
else()
  # The files that name where the programs stand are made at install time,
  # for the prefix installed under (cmake/prefixed.cmake): the feeder, the
  # pages, the sample's Velkor.INI and the exim4 transport.
  find_program(GZIP_PROGRAM gzip)
  install(CODE "
    set(AUTOREG_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(AUTOREG_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
    set(AUTOREG_VERSION \"${PROJECT_VERSION}\")
    set(AUTOREG_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
    set(AUTOREG_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    set(AUTOREG_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    set(AUTOREG_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(AUTOREG_GZIP \"${GZIP_PROGRAM}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/prefixed.cmake\")")
  install(FILES examples/install/systems examples/install/perms examples/install/domain
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/install COMPONENT sample)
  install(FILES examples/reply.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT sample)
  install(FILES examples/exim4/350_autoreg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/exim4
          COMPONENT sample)
  install(FILES NEWS README.md docs/installing.md packaging/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sample)
  # Debian's place for the changes of a release: NEWS, compressed.
  if(GZIP_PROGRAM)
    set(changelog ${CMAKE_BINARY_DIR}/changelog)
    add_custom_command(OUTPUT ${changelog}.gz
      COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS -DOUT=${changelog}
              -DMAINTAINER=${AUTOREG_MAINTAINER} -P ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake
      COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
      DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/cmake/changelog.cmake VERBATIM)
    add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT sample)
  endif()
endif()

set(CPACK_PACKAGE_NAME autoreg)
set(CPACK_PACKAGE_VENDOR autoreg)
set(CPACK_PACKAGE_CONTACT "${AUTOREG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "install the reply of the velkor network's registration service")
set(CPACK_PACKAGE_DESCRIPTION
    "autoreg finishes the sign-up of a site of a UUCP-style mail and news
installation on the velkor network: it keeps the registration service's
reply as a mail for root and installs the connection details it carries
into the installation's systems, perms and domain files, keeping a backup
of each.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# A source package, were one asked for, holds no build directory.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME autoreg-${PROJECT_VERSION}-win64)
  # Only what the zip's README.txt speaks of: the manual page and the POSIX
  # scripts that other install rules name stay out.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program sample)
  # Unpacked, it makes one folder named like the zip.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # An administrator's package goes under /usr, whatever prefix the build
  # was configured with: what names the prefix is made at install time.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ libraries it was built against, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The bridge and the feeder hand mail to the host's mail server.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")
  # Its removal says so where exim4's configuration still leads replies to
  # the feeder that goes with it.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
