# cmake --install build --prefix P: the program, the tools as commands, the Python module (python/),
# the man page and the docs; cpack -G DEB packs the same files for /usr.
include(GNUInstallDirs)
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quadseek)  # the package's name, not project()'s
endif()

install(TARGETS quadseek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The tools' modules beside the Python package; each command is a launcher that finds them, and the
# quadseek binary beside itself, from where it is installed.
install(FILES tools/quadseek_io.py tools/quadseek_prepare.py tools/quadseek_draw.py tools/quadseek_batch.py
        DESTINATION ${QUADSEEK_PYTHON_INSTALL_DIR})
if(NOT TARGET _quadseek)
  # Without the module the package is not installed, but the batch tool still reads its rows (and
  # runs the program) through the package's pure-Python batch.py, installed beside the tools.
  install(FILES python/quadseek/batch.py DESTINATION ${QUADSEEK_PYTHON_INSTALL_DIR} RENAME quadseek_batch_rows.py)
endif()
file(RELATIVE_PATH QUADSEEK_LAUNCHER_PYTHON_DIR /${CMAKE_INSTALL_BINDIR} /${QUADSEEK_PYTHON_INSTALL_DIR})
foreach(tool prepare batch draw)
  set(QUADSEEK_TOOL_MODULE quadseek_${tool})
  configure_file(tools/launcher.py.in ${PROJECT_BINARY_DIR}/launchers/quadseek-${tool} @ONLY)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/launchers/quadseek-${tool} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Who the Debian package names as its maintainer (and its changelog as the author): set it to a real
# name and address when the package goes to others, -DQUADSEEK_MAINTAINER="Name <address>".
set(QUADSEEK_MAINTAINER "Quadseek developers <quadseek@example.org>" CACHE STRING
    "The Debian package's maintainer, \"Name <address>\"")
string(TIMESTAMP QUADSEEK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH if set

# The man page and the changelog go in compressed, as Debian wants them (gzip -n: no name or time).
configure_file(docs/quadseek.1.in ${PROJECT_BINARY_DIR}/quadseek.1 @ONLY)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
find_program(QUADSEEK_GZIP gzip REQUIRED)
foreach(file quadseek.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${file}.gz
    COMMAND ${QUADSEEK_GZIP} -9nkf ${PROJECT_BINARY_DIR}/${file}
    DEPENDS ${PROJECT_BINARY_DIR}/${file})
endforeach()
add_custom_target(quadseek_compressed_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/quadseek.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/quadseek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The repository's layout under the doc folder, so that the README's links and pictures resolve.
file(GLOB QUADSEEK_DOCS CONFIGURE_DEPENDS docs/*.md docs/*.png docs/*.csv)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${QUADSEEK_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME quadseek)
set(CPACK_PACKAGE_VENDOR "Quadseek")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Localises one object class in one image: the best box by a chi-squared score")
# The extended description: lines of at most 80 characters, as the package shows them.
set(CPACK_PACKAGE_DESCRIPTION "Quadseek reads an image as a set of points, each a position labelled with a
visual word, and a target histogram over chosen words, and prints the
axis-aligned box whose per-bin counts are most like the target, scored by
minus a chi-squared distance. It offers five searches (ESS, ARCS, Exhaustive,
I-ESS and CESS), several boxes per image, a threshold and an overlap limit.
The package holds the quadseek program, its Python module, and the tools that
turn photographs into its inputs, draw its results and run it over many images.")
set(CPACK_PACKAGE_CONTACT "${QUADSEEK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUADSEEK_MAINTAINER}")
set(CPACK_STRIP_FILES ON)  # the program and the module, stripped as Debian ships binaries
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the program links come from dpkg-shlibdeps (dpkg-dev) where it is installed.
find_program(QUADSEEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
set(deb_depends "python3")
if(QUADSEEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(deb_depends "libc6, libgcc-s1, libstdc++6, python3")
endif()
if(QUADSEEK_PYTHON_BUILT)
  # The module is built for one Python version and needs numpy.
  set(deb_depends "${deb_depends} (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}.99), python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${deb_depends}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-opencv")  # the tools read photographs with it
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, python3-skimage")
include(CPack)
