# Facts about Debian's Python that the Linux launcher and the bootstrap module are built against,
# and the application directory of the build tree (the launcher, its runtime directory and the
# bootstrap module side by side, as they are shipped).

set(VEL_APP_DIR ${CMAKE_BINARY_DIR}/app)

if(NOT WIN32)
  set(VEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python, the Linux scripting runtime")
  execute_process(
    COMMAND ${VEL_PYTHON} -c
      "import sysconfig as s; print(';'.join([s.get_config_var('INSTSONAME'), s.get_config_var('LIBDIR'), s.get_paths()['include'], s.get_config_var('EXT_SUFFIX')]))"
    OUTPUT_VARIABLE _vel_python_facts OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vel_python_rc)
  if(NOT _vel_python_rc EQUAL 0)
    message(FATAL_ERROR "${VEL_PYTHON} cannot report its build settings")
  endif()
  list(GET _vel_python_facts 0 VEL_PYTHON_LIBRARY_NAME)   # e.g. libpython3.11.so.1.0
  list(GET _vel_python_facts 1 VEL_PYTHON_LIBRARY_DIR)
  list(GET _vel_python_facts 2 VEL_PYTHON_INCLUDE_DIR)
  list(GET _vel_python_facts 3 VEL_PYTHON_EXT_SUFFIX)     # e.g. .cpython-311-x86_64-linux-gnu.so
endif()
