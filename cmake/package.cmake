# The Debian package, made by `cpack -G DEB` in a build folder from the install rules. Its
# dependencies come from dpkg-shlibdeps on the installed programs, and from the list below.

set(CPACK_PACKAGE_NAME rdot-gen)
set(CPACK_PACKAGE_VENDOR "The rdot_gen developers")
set(CPACK_PACKAGE_CONTACT "The rdot_gen developers <rdot-gen@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "random-dot autostereograms, on an emulated PC screen and of any depth map")
set(CPACK_PACKAGE_DESCRIPTION [=[
rdot_gen makes a random-dot autostereogram on an emulated 320 x 200,
16-colour PC screen shown in a window. It shows a random tile of four
colours to accept or reject, then covers the screen with copies of the
tile reshaped by a built-in depth map, so that a hidden shape stands out
when the eyes fuse neighbouring copies.

rdot_render runs the same program without a window and writes its
screen as a PNG picture. rdot_stereogram makes random-dot stereograms
of any depth map, at any size, and reveals the depth map hidden in one.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_GENERATOR DEB)
include(CPack)
