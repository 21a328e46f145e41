# Makes, at install time, the installed files that name where the programs
# stand, for the prefix they are installed under: the prefix of this
# install, not the one the build was configured with, so that the Debian
# package, always under /usr, says /usr whatever a configure left. Run from
# cmake_install.cmake (packaging.cmake sets its variables there), where
# CMAKE_INSTALL_PREFIX is the install's prefix; file(INSTALL) adds DESTDIR.
#   AUTOREG_SOURCE_DIR, AUTOREG_BINARY_DIR  the project's directories
#   AUTOREG_VERSION                          the release
#   AUTOREG_SBINDIR, AUTOREG_LIBEXECDIR,     GNUInstallDirs' directories,
#   AUTOREG_MANDIR, AUTOREG_DOCDIR           relative to the prefix or not
#   AUTOREG_GZIP                             gzip, or empty

# The policies of this script's own time, whatever cmake_install.cmake runs under.
cmake_policy(VERSION 3.20)

# `dir` under the install's prefix, unless it names its own place.
function(full_path dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

full_path("${AUTOREG_SBINDIR}" sbin_dir)
full_path("${AUTOREG_LIBEXECDIR}" libexec_dir)
full_path("${AUTOREG_MANDIR}" man_dir)
full_path("${AUTOREG_DOCDIR}" doc_dir)
# The names the templates use (man/*.8.in, examples/sendmail/from-mail.in).
set(PROJECT_VERSION "${AUTOREG_VERSION}")
set(AUTOREG_LIBEXEC_DIR "${libexec_dir}/autoreg")
set(AUTOREG_DOC_DIR "${doc_dir}")
# The feeder finds autoreg from its own directory where both lie under the
# prefix, so that a tree moved whole still works.
if(IS_ABSOLUTE "${AUTOREG_LIBEXECDIR}" OR IS_ABSOLUTE "${AUTOREG_SBINDIR}")
  set(AUTOREG_BESIDE "${sbin_dir}/autoreg")
else()
  file(RELATIVE_PATH to_sbin "/prefix/${AUTOREG_LIBEXECDIR}/autoreg" "/prefix/${AUTOREG_SBINDIR}")
  set(AUTOREG_BESIDE "$here/${to_sbin}/autoreg")
endif()

# One scratch directory for each prefix, so that installs under two
# prefixes from the same build do not write over each other's files.
string(MD5 tag "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(made "${AUTOREG_BINARY_DIR}/prefixed/${tag}")
file(MAKE_DIRECTORY "${made}")

configure_file("${AUTOREG_SOURCE_DIR}/examples/sendmail/from-mail.in" "${made}/from-mail" @ONLY)
file(INSTALL "${made}/from-mail" DESTINATION "${AUTOREG_LIBEXEC_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

# The pages, compressed as the host's other pages are.
set(pages)
foreach(page autoreg autoreg-from-mail)
  configure_file("${AUTOREG_SOURCE_DIR}/man/${page}.8.in" "${made}/${page}.8" @ONLY)
  if(AUTOREG_GZIP)
    # -n keeps the name and time out, so that the same page compresses alike.
    execute_process(COMMAND "${AUTOREG_GZIP}" -9nkf "${made}/${page}.8" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${made}/${page}.8")
    endif()
    list(APPEND pages "${made}/${page}.8.gz")
  else()
    list(APPEND pages "${made}/${page}.8")
  endif()
endforeach()
file(INSTALL ${pages} DESTINATION "${man_dir}/man8")

# The sample installation's settings name the installed bridge as BIN, so
# that the sample works as it is copied; the sources' own sample, for the
# demo and the tests, has an rmail of its own beside it.
file(READ "${AUTOREG_SOURCE_DIR}/examples/install/Velkor.INI" settings)
string(REPLACE "# The directory of the rmail program that autoreg hands the reply to.\nBIN=bin\n"
       "# The directory of the rmail program that autoreg hands the reply to: the\n# bridge to the host's own mail, installed with autoreg.\nBIN=${AUTOREG_LIBEXEC_DIR}\n"
       sample "${settings}")
if(sample STREQUAL settings)
  message(FATAL_ERROR "examples/install/Velkor.INI has no BIN=bin line to make the sample's")
endif()
file(WRITE "${made}/Velkor.INI" "${sample}")
file(INSTALL "${made}/Velkor.INI" DESTINATION "${doc_dir}/examples/install")

# The transport runs the installed feeder.
file(READ "${AUTOREG_SOURCE_DIR}/examples/exim4/30_autoreg_pipe" transport)
string(REPLACE "/usr/libexec/autoreg/from-mail" "${AUTOREG_LIBEXEC_DIR}/from-mail"
       transport "${transport}")
file(WRITE "${made}/30_autoreg_pipe" "${transport}")
file(INSTALL "${made}/30_autoreg_pipe" DESTINATION "${doc_dir}/examples/exim4")
