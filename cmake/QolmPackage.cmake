# The Debian package: `cpack -G DEB` in a build tree makes
# qolm-zarno_<version>_<arch>.deb from the install rules. The library
# dependencies come from dpkg-shlibdeps; the MIME type, the desktop entry and
# the icon reach the system's databases through the file triggers of
# shared-mime-info and desktop-file-utils, so the package needs no maintainer
# scripts of its own.

set(QOLM_PACKAGE_MAINTAINER "qolm zarno developers <qolm-zarno@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qolm-zarno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QOLM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player and creator of lossless multichannel .qolm files")
# Debian's long description: lines of at most 80 characters.
# Debian's long description, after the summary line: lines of at most 80
# characters, none starting with a dot.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qolm zarno plays and creates .qolm files, a lossless, uncompressed
multichannel PCM format, for listeners with two or three pairs of speakers.
It plays 2-, 4- and 6-channel files through PortAudio or PulseAudio, builds
new files from one to three WAV files, maps file channels to the outputs of
the sound card and plays speaker test tones.

The package also holds qolm, a command-line tool that inspects, checks,
creates and exports .qolm files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(QOLM_LINK_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QOLM_LINK_HOMEPAGE})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries, so dpkg-shlibdeps cannot find them: the packages whose
# triggers make the MIME type and the desktop entry known.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every Debian package carries a copyright file and, being native, a
# changelog, in /usr/share/doc/<package>.
set(QOLM_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
set(QOLM_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qolm-zarno)
execute_process(COMMAND date -u -R -d "${QOLM_RELEASE_DATE}"
    OUTPUT_VARIABLE QOLM_RELEASE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${QOLM_RELEASE_DATE}" 0 4 QOLM_RELEASE_YEAR)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${QOLM_DEBIAN_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${QOLM_DEBIAN_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nkf ${QOLM_DEBIAN_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${QOLM_DEBIAN_DIR}/copyright ${QOLM_DEBIAN_DIR}/changelog.gz DESTINATION ${QOLM_DOC_DIR})

include(CPack)
