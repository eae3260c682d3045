# What `cmake --install` puts where (GNU directory layout), and the Debian package cpack builds from it.
# Included at the end of the top-level CMakeLists.txt, once every program target exists. Programs, man
# pages, the desktop entry, the sample points and the Python module with its type stub; no libraries
# or headers.
include(GNUInstallDirs)

install(TARGETS orrelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/orrelin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET orrelin-mls)
  install(TARGETS orrelin-mls RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(GLOB mls_man_pages ${CMAKE_SOURCE_DIR}/man/orrelin-mls.1 ${CMAKE_SOURCE_DIR}/*/orrelin-mls.1)
  list(REMOVE_DUPLICATES mls_man_pages)
  install(FILES ${mls_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/orrelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/sample.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/orrelin)
# The module where Debian's python3 imports it (python/CMakeLists.txt: ORRELIN_PYTHON_INSTALL_DIR).
if(TARGET orrelin_python)
  install(TARGETS orrelin_python LIBRARY DESTINATION ${ORRELIN_PYTHON_INSTALL_DIR})
  install(FILES ${CMAKE_SOURCE_DIR}/python/orrelin.pyi DESTINATION ${ORRELIN_PYTHON_INSTALL_DIR})
endif()

# cpack -G DEB: runtime dependencies from the shared libraries the programs actually link
# (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orrelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orrelin developers")
set(CPACK_PACKAGE_CONTACT "Orrelin developers <orrelin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer of moving-least-squares fits of 2D point sets")
set(CPACK_PACKAGE_DESCRIPTION
    "Orrelin shows a 2D point set with a draggable probe and the weighted line, quadratic and projections of a moving-least-squares fit around it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module's dependencies beyond its shared libraries: the interpreter it was built for, and numpy,
# whose arrays it takes and returns.
if(TARGET orrelin_python)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ORRELIN_PYTHON_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
include(CPack)
