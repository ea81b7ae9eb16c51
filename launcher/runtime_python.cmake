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

# vel_add_cython_module(TARGET PY_FILE OUTPUT_DIR): compiles the Python source PY_FILE with Cython
# into an extension module of Debian's Python named after the file, placed in OUTPUT_DIR.
# Generated code: the compiler's default warnings only, and no sanitizer runtime, so that the
# module loads into any interpreter process.
function(vel_add_cython_module target py_file output_dir)
  find_program(VEL_CYTHON cython3 REQUIRED)
  get_filename_component(_name ${py_file} NAME_WE)
  get_filename_component(_dir ${py_file} DIRECTORY)
  add_custom_command(
    OUTPUT ${_dir}/${_name}.c
    COMMAND ${VEL_CYTHON} -3 -o ${_dir}/${_name}.c ${py_file}
    DEPENDS ${py_file}
    COMMENT "Compiling ${_name} with Cython"
    VERBATIM)
  add_library(${target} MODULE ${_dir}/${_name}.c)
  target_include_directories(${target} SYSTEM PRIVATE ${VEL_PYTHON_INCLUDE_DIR})
  set_target_properties(${target} PROPERTIES
    COMPILE_OPTIONS "" LINK_OPTIONS ""
    OUTPUT_NAME ${_name} PREFIX "" SUFFIX ${VEL_PYTHON_EXT_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${output_dir})
endfunction()
