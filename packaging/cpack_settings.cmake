# The Debian package (cpack -G DEB), made from the same install rules as `cmake --install`.
set(CPACK_PACKAGE_NAME vel-token-stack)
set(CPACK_PACKAGE_VENDOR "Vel")
set(CPACK_PACKAGE_CONTACT "Vel token stack developers <dev@vel.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "SKF library, crypto SDK and software token for Vel USB security tokens")
set(CPACK_PACKAGE_DESCRIPTION
    "The smart-token library libVelSKF (SKF interface), the crypto SDK libVelSDK (SM2, SM3, SM4, token binding, file envelopes), their headers, pkg-config files and CMake package, the softtoken development token, and a udev rule that gives the logged-in user access to the tokens.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from the binaries themselves (dpkg-shlibdeps); udev applies the rule.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
