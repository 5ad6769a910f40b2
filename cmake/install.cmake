# What `cmake --install` puts in place for a sysop, beside the binary, the
# emulator module and the manual pages (installed by their own folders):
# the DOS files, the session script, the systemd units and the system user
# they name, the configuration directory with its menu, the examples and
# the documents.
include(GNUInstallDirs)

# Where systemd and systemd-sysusers look for the files of installed
# software; a package for a system whose units live in /lib gives that
# directory here.
set(LIGHTBAR_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system
    CACHE PATH "Directory of the installed systemd units")
set(LIGHTBAR_SYSUSERS_DIR ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d
    CACHE PATH "Directory of the installed sysusers.d entry")

# The units start the installed programs with the installed menu.
set(LIGHTBAR_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(LIGHTBAR_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lightbar)
set(unit_dir ${CMAKE_BINARY_DIR}/systemd)
foreach(unit lightbar-serve.service lightbar@.service)
  configure_file(${CMAKE_SOURCE_DIR}/contrib/systemd/${unit}.in ${unit_dir}/${unit} @ONLY)
endforeach()
install(FILES
  ${unit_dir}/lightbar-serve.service
  ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar-serve.socket
  ${unit_dir}/lightbar@.service
  ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar.socket
  DESTINATION ${LIGHTBAR_SYSTEMD_UNIT_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/contrib/sysusers.d/lightbar.conf DESTINATION ${LIGHTBAR_SYSUSERS_DIR})

install(PROGRAMS ${CMAKE_SOURCE_DIR}/contrib/lightbar-session DESTINATION ${CMAKE_INSTALL_BINDIR})

# The menu the units serve, for the sysop to edit.
install(FILES ${CMAKE_SOURCE_DIR}/examples/menu.cfg DESTINATION ${LIGHTBAR_CONFIG_DIR})

# The plug-in image and the DOS host, for a DOS machine or DOSBox.
install(FILES ${LIGHTBAR_IMAGE} $<TARGET_PROPERTY:lbhost,COM_FILE>
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lightbar)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")
install(FILES ${CMAKE_SOURCE_DIR}/examples/menu.cfg ${CMAKE_SOURCE_DIR}/examples/background.ans
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/examples/choose.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The other listeners' files, for a sysop who runs one of them instead.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/contrib/haproxy ${CMAKE_SOURCE_DIR}/contrib/ssh
                  ${CMAKE_SOURCE_DIR}/contrib/xinetd ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar.socket.d
                  ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar-serve.service.d
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The listener's SSH and web sockets, for a sysop who adds them to its telnet
# one (they need a host key, so none is enabled by the install).
install(FILES ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar-serve-ssh.socket
              ${CMAKE_SOURCE_DIR}/contrib/systemd/lightbar-serve-web.socket
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/contrib/tcpserver/run DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/tcpserver)
