# Makes the Debian changelog of the package from NEWS: one entry for each
# "Version X.Y, YYYY-MM-DD" heading, its sections as bracketed lines and its
# items as starred ones, so that the package carries the same words.
#   cmake -DNEWS=... -DOUT=... -DMAINTAINER=... -P changelog.cmake

# The day of the week of a date, for the entry's trailer (Sakamoto's rule).
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${number} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
# Read whole and cut at line ends by hand: file(STRINGS) would cut at ";" too.
# A bracket stands in for itself only after the cut: a list does not cut
# between "[" and "]", so that a lone "[" ("^[") would join all the lines
# after it into one.
file(READ ${NEWS} news)
string(REPLACE ";" "@SEMICOLON@" news "${news}")
string(REPLACE "[" "@OPEN@" news "${news}")
string(REPLACE "]" "@CLOSE@" news "${news}")
string(REPLACE "\n" ";" lines "${news}")
set(text "")
set(trailer "")
set(in_version FALSE)
foreach(line IN LISTS lines)
  string(REPLACE "@SEMICOLON@" ";" line "${line}")
  string(REPLACE "@OPEN@" "[" line "${line}")
  string(REPLACE "@CLOSE@" "]" line "${line}")
  if(line MATCHES "^Version ([0-9.]+), ([0-9]+)-([0-9]+)-([0-9]+)$")
    string(APPEND text "${trailer}")
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    weekday(${year} ${month} ${day} name)
    math(EXPR index "${month} - 1")
    list(GET months ${index} month_name)
    string(APPEND text "autoreg (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${name}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
    set(in_version TRUE)
  elseif(NOT in_version OR line MATCHES "^=+$" OR line STREQUAL "")
    continue()
  elseif(line MATCHES "^- (.*)")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  else()
    string(APPEND text "  [ ${line} ]\n")
  endif()
endforeach()
string(APPEND text "${trailer}")
file(WRITE ${OUT} "${text}")
