# Settings of the program that are fixed at build time: link targets and the
# author line of the information windows. Override with -D on the cmake line.
set(QOLM_AUTHOR_NAME "the qolm zarno developers" CACHE STRING "Author line of the Support window")
set(QOLM_LINK_SUPPORT "https://example.org/qolm-zarno/support" CACHE STRING "Support link")
set(QOLM_LINK_HOMEPAGE "https://example.org/qolm-zarno" CACHE STRING "Home page link")
set(QOLM_SETTING_DEFINITIONS
    QOLM_AUTHOR_NAME="${QOLM_AUTHOR_NAME}"
    QOLM_LINK_SUPPORT="${QOLM_LINK_SUPPORT}"
    QOLM_LINK_HOMEPAGE="${QOLM_LINK_HOMEPAGE}")
