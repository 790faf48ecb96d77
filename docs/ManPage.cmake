# Writes the manual page OUTPUT (gzip-compressed man macros) from the Markdown document SOURCE.
#
# Inputs: SOURCE, whose first line is its title ("# ..."), and whose "##" headings become the
# page's sections; SUMMARY, the one line that follows the name in the NAME section (what whatis
# and apropos show); VERSION; the programs LOWDOWN and GZIP.
# The title line gives way to a NAME and a DESCRIPTION section, and lowdown raises every heading
# by one level, so that each "##" part of the document is a section of its own. Links keep their
# text and lose their targets, which mean nothing on a terminal. gzip runs without names or
# times (-n), so the same document always gives the same bytes.
# Fails (and writes nothing) when the document does not start with a title or a program fails.
cmake_minimum_required(VERSION 3.20)

file(READ ${SOURCE} document)
if(NOT document MATCHES "^# [^\n]*\n")
  message(FATAL_ERROR "${SOURCE}: the first line must be the title (\"# ...\")")
endif()
string(LENGTH "${CMAKE_MATCH_0}" titleLength)
string(SUBSTRING "${document}" ${titleLength} -1 body)

set(markdown ${OUTPUT}.md)
set(page ${OUTPUT}.tmp)
file(WRITE ${markdown} "## NAME\n\nbbwjob - ${SUMMARY}\n\n## DESCRIPTION\n${body}")
execute_process(
  COMMAND ${LOWDOWN} -s -Tman --nroff-nolinks -M title=BBWJOB -M section=1
          -M shiftheadinglevelby=-1 -M "source=bbwjob ${VERSION}" -M "volume=User Commands"
          ${markdown}
  OUTPUT_FILE ${page}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${page})
  message(FATAL_ERROR "lowdown failed on ${SOURCE}: ${status}")
endif()
execute_process(COMMAND ${GZIP} -n -9 -c ${page} OUTPUT_FILE ${OUTPUT}.gztmp RESULT_VARIABLE status)
file(REMOVE ${page} ${markdown})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.gztmp)
  message(FATAL_ERROR "gzip failed on the manual page: ${status}")
endif()
file(RENAME ${OUTPUT}.gztmp ${OUTPUT})
