# Installs the build tree into a scratch prefix and uses the installed tree as an embedder and a
# user would, with nothing from the build or source tree:
# - the tree holds each part where the install folders say, the solver with its SONAME, and no
#   installed CMake file names the build or source folder;
# - the tree is moved, to show that it is relocatable, and then a project of its own
#   (consumer/) is configured with find_package(bbwjob CONFIG REQUIRED), built with the system's
#   default compiler and run: it runs a job through the installed host, module and solver;
# - the installed tool runs an installed example with no --module or --solver option.
#
# - with PYTHON (the interpreter the Python module was built for) and PYTHONDIR (where the
#   package is installed), the moved tree's package is imported from another folder and runs the
#   installed example with the installed module and solver.
#
# Inputs (-D): BUILD_DIR, SOURCE_DIR, WORK_DIR (emptied first), CONSUMER (the project),
# GENERATOR, READELF, and the install folders BINDIR, LIBDIR, MODULEDIR, INCLUDEDIR, WIN64DIR,
# MANDIR, DOCDIR, CMAKEDIR, relative to the prefix; PYTHON and PYTHONDIR when the build has the
# Python module. Fails with the step and its output.
cmake_minimum_required(VERSION 3.20)

set(prefix ${WORK_DIR}/prefix)
set(moved ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command; a non-zero status fails the test with `what` and the command's output, which
# is left in `output` otherwise.
function(RunStep what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

RunStep("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
    ${BINDIR}/bbwjob
    ${MODULEDIR}/libbbwjob.so
    ${LIBDIR}/libvorlund.so
    ${LIBDIR}/libbbwhost.a
    ${INCLUDEDIR}/host/Host.h
    ${INCLUDEDIR}/module/Records.h
    ${WIN64DIR}/bbwjob.dll
    ${MANDIR}/man1/bbwjob.1.gz
    ${DOCDIR}/examples/strip.json
    ${DOCDIR}/copyright
    ${CMAKEDIR}/bbwjobConfig.cmake
    ${CMAKEDIR}/bbwjobConfigVersion.cmake
    ${CMAKEDIR}/bbwjobTargets.cmake)
if(PYTHON)
  list(APPEND expected ${PYTHONDIR}/bbwjob/__init__.py)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installed tree has no ${file}")
  endif()
endforeach()

# The solver: libvorlund.so -> libvorlund.so.1 -> the versioned file, whose SONAME is the
# middle name.
file(READ_SYMLINK ${prefix}/${LIBDIR}/libvorlund.so linkTarget)
file(READ_SYMLINK ${prefix}/${LIBDIR}/libvorlund.so.1 fileName)
if(NOT linkTarget STREQUAL "libvorlund.so.1" OR NOT fileName MATCHES "^libvorlund\\.so\\.1\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the solver's names are ${linkTarget} and ${fileName}")
endif()
RunStep("readelf" ${READELF} -d ${prefix}/${LIBDIR}/${fileName})
if(NOT output MATCHES "\\(SONAME\\)[^\n]*\\[libvorlund\\.so\\.1\\]")
  message(FATAL_ERROR "the solver's SONAME is not libvorlund.so.1:\n${output}")
endif()

file(GLOB packageFiles ${prefix}/${CMAKEDIR}/*.cmake)
foreach(file ${packageFiles})
  file(READ ${file} text)
  foreach(folder ${BUILD_DIR} ${SOURCE_DIR})
    string(FIND "${text}" "${folder}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${file} names ${folder}")
    endif()
  endforeach()
endforeach()

file(RENAME ${prefix} ${moved})

RunStep("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer
        -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${moved})
RunStep("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
RunStep("the consumer" ${WORK_DIR}/consumer/consumer)
message(STATUS "${output}")

set(example ${moved}/${DOCDIR}/examples/strip.json)
set(weights ${WORK_DIR}/strip-weights.json)
RunStep("the installed tool" ${moved}/${BINDIR}/bbwjob run ${example} --out ${weights})
if(NOT output MATCHES "wrote ${weights}")
  message(FATAL_ERROR "the installed tool did not write ${weights}:\n${output}")
endif()
file(READ ${example} jobText)
file(READ ${weights} weightsText)
string(JSON vertexCount LENGTH "${jobText}" vertices)
string(JSON recordCount LENGTH "${weightsText}" weights)
if(NOT recordCount EQUAL vertexCount)
  message(FATAL_ERROR "${weights}: ${recordCount} records for ${vertexCount} vertices")
endif()
message(STATUS "the installed tool: ${recordCount} records for ${example}")

# As a user starts it: found through PATH, from another folder.
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
RunStep("the installed tool, found through PATH" env --chdir=${WORK_DIR}/elsewhere
        PATH=${moved}/${BINDIR}:/usr/bin:/bin bbwjob run ${example})

if(PYTHON)
  set(script [=[
import json, sys
import bbwjob
job = json.load(open(sys.argv[1]))
result = bbwjob.run(job["vertices"], job["indices"], job["controlPoints"], job["bones"],
                    job.get("samplesPerBone", 10))
module, solver = bbwjob.library_files()
print(f"{bbwjob.__file__}\n{module}\n{solver}\n{len(result.weights)} records")
]=])
  RunStep("importing bbwjob from the installed tree" env --chdir=${WORK_DIR}/elsewhere
          PYTHONPATH=${moved}/${PYTHONDIR} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c "${script}"
          ${example})
  file(REAL_PATH ${moved} movedReal)
  string(REPLACE "\n" ";" lines "${output}")
  list(GET lines 0 packageFile)
  list(GET lines 1 moduleFile)
  list(GET lines 2 solverFile)
  list(GET lines 3 records)
  file(REAL_PATH ${packageFile} packageFile)
  if(NOT packageFile STREQUAL "${movedReal}/${PYTHONDIR}/bbwjob/__init__.py"
     OR NOT moduleFile STREQUAL "${movedReal}/${MODULEDIR}/libbbwjob.so"
     OR NOT solverFile MATCHES "^${movedReal}/${LIBDIR}/libvorlund\\.so"
     OR NOT records STREQUAL "${vertexCount} records")
    message(FATAL_ERROR "the installed Python package did not run with the installed tree:\n"
                        "${output}")
  endif()
  message(STATUS "the installed Python package: ${records} for ${example}")
endif()
