# Settings of the program that are fixed at build time: link targets and the
# author line of the information windows. Override with -D on the cmake line.
set(QOLM_AUTHOR_NAME "the qolm zarno developers" CACHE STRING "Author line of the Support window")
set(QOLM_LINK_SUPPORT "https://example.org/qolm-zarno/support" CACHE STRING "Support link")
set(QOLM_LINK_HOMEPAGE "https://example.org/qolm-zarno" CACHE STRING "Home page link")
set(QOLM_SETTING_DEFINITIONS
    QOLM_AUTHOR_NAME="${QOLM_AUTHOR_NAME}"
    QOLM_LINK_SUPPORT="${QOLM_LINK_SUPPORT}"
    QOLM_LINK_HOMEPAGE="${QOLM_LINK_HOMEPAGE}")

# The link targets of the Support window, numbered as the program opens them:
# 1 stereo music, 2 open-source software, 3 four-channel music in .qolm files.
# Only http and https addresses are ever opened.
set(QOLM_LINK_STEREO_MUSIC "https://example.org/qolm-zarno/music/stereo" CACHE STRING "Link 1: stereo music")
set(QOLM_LINK_SOFTWARE "${QOLM_LINK_HOMEPAGE}" CACHE STRING "Link 2: open-source software")
set(QOLM_LINK_QOLM_MUSIC "https://example.org/qolm-zarno/music/qolm" CACHE STRING "Link 3: 4.0 music in .qolm files")
list(APPEND QOLM_SETTING_DEFINITIONS
    QOLM_LINK_STEREO_MUSIC="${QOLM_LINK_STEREO_MUSIC}"
    QOLM_LINK_SOFTWARE="${QOLM_LINK_SOFTWARE}"
    QOLM_LINK_QOLM_MUSIC="${QOLM_LINK_QOLM_MUSIC}")

# The two themes are also built into the program (the files beside it win when
# present), so that it looks right wherever it is started from.
set(QOLM_THEME_FILES
    ${PROJECT_SOURCE_DIR}/resources/tokyo-night-dark.qss
    ${PROJECT_SOURCE_DIR}/resources/tokyo-night-light.qss)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QOLM_THEME_FILES})
file(READ ${PROJECT_SOURCE_DIR}/resources/tokyo-night-dark.qss QOLM_THEME_DARK)
file(READ ${PROJECT_SOURCE_DIR}/resources/tokyo-night-light.qss QOLM_THEME_LIGHT)
configure_file(${PROJECT_SOURCE_DIR}/cmake/themes_embedded.h.in
    ${PROJECT_BINARY_DIR}/generated/app/themes_embedded.h @ONLY)
if(TARGET qolm_gui)
    target_include_directories(qolm_gui PUBLIC ${PROJECT_BINARY_DIR}/generated)
endif()

# The AppStream component id (reverse DNS of the home page's domain) and where
# software centres fetch the screenshots from: the pictures in docs/, published
# under the home page.
set(QOLM_APP_ID "org.example.qolm_zarno" CACHE STRING "AppStream id of the program")
set(QOLM_SCREENSHOT_URL "${QOLM_LINK_HOMEPAGE}/docs" CACHE STRING "Address of the docs/ pictures")
