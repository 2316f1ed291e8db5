# What `make install` and `make package` put on a machine, for every tool of DELAYLINE_TOOLS:
#   bin/TOOL                          the executable (stripped by `make install` and by CPack)
#   share/man/man1/TOOL.1.gz          its manual page, from docs/man/TOOL.1, compressed as Debian wants
#   share/doc/delayline/copyright     the licence, from LICENSE, in Debian's machine-readable form
#   share/doc/delayline/changelog.gz  CHANGELOG.md as a Debian changelog
# and the Debian package of the same files. A new tool joins all of it by its name in DELAYLINE_TOOLS.

include(GNUInstallDirs)
set(DELAYLINE_COPYRIGHT "2026 delayline developers")
set(DELAYLINE_MAINTAINER "delayline developers <delayline@example.org>")
set(doc_out ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_out})

find_program(GZIP gzip REQUIRED)
# gzip -9n: the smallest file, and no name or time stamp in it, so that the bytes depend on the text only.
function(delayline_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND sh -c "\"${GZIP}\" -9n -c \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"" sh ${source} ${target}
    DEPENDS ${source} VERBATIM)
endfunction()

# Day of the week of a date, as Debian changelogs write it (Zeller's congruence).
function(delayline_weekday year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${year} + ${year} / 4 - ${year} / 100 + ${year} / 400) % 7")
  set(days Sat Sun Mon Tue Wed Thu Fri)
  list(GET days ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# CHANGELOG.md as a Debian changelog. The markdown holds, newest first:
#   ## VERSION (YYYY-MM-DD)
#   - a change, whose further lines
#     are indented by two spaces
# and nothing else but a title and prose before the first version. The newest entry must be the
# project's version, so that a release cannot go out without its entry.
function(delayline_debian_changelog markdown out)
  file(STRINGS ${markdown} lines ENCODING UTF-8)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(first "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      math(EXPR month "${CMAKE_MATCH_3}")
      math(EXPR day "${CMAKE_MATCH_4}")
      if(first STREQUAL "")
        set(first ${version})
      endif()
      delayline_weekday(${year} ${month} ${day} weekday)
      math(EXPR m "${month} - 1")
      list(GET months ${m} monthName)
      string(APPEND text "${trailer}delayline (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${DELAYLINE_MAINTAINER}  ${weekday}, ${CMAKE_MATCH_4} ${monthName} ${year} 00:00:00 +0000\n\n")
    elseif(first STREQUAL "")
      continue()
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${markdown}:${number}: neither a version heading, a change nor its continuation")
    endif()
    string(LENGTH "${line}" length)
    if(length GREATER 76)
      message(FATAL_ERROR "${markdown}:${number}: longer than 76 characters")
    endif()
  endforeach()
  if(NOT first STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${markdown}: the newest entry is '${first}', not this version, ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}${trailer}" @ONLY)
endfunction()

# LICENSE is the Apache License 2.0; the package's copyright file points to Debian's copy of it and
# carries the notice of its appendix.
function(delayline_copyright license out)
  file(READ ${license} text)
  if(NOT text MATCHES "Apache License\n +Version 2\\.0, January 2004"
     OR NOT text MATCHES "\n( *Licensed under the Apache License[^\n]*\n.*limitations under the License\\.)\n")
    message(FATAL_ERROR "${license} is not the Apache License 2.0 with its notice")
  endif()
  string(REGEX REPLACE "\n +" "\n" notice "${CMAKE_MATCH_1}")
  string(STRIP "${notice}" notice)
  string(REPLACE "\n" "\n " notice " ${notice}")
  string(REPLACE "\n \n" "\n .\n" notice "${notice}")
  file(CONFIGURE OUTPUT ${out} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: delayline

Files: *
Copyright: ${DELAYLINE_COPYRIGHT}
License: Apache-2.0

License: Apache-2.0
${notice}
 .
 On Debian systems, the complete text of the Apache License, Version 2.0
 can be found in \"/usr/share/common-licenses/Apache-2.0\".
" @ONLY)
endfunction()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md
                                                              ${CMAKE_SOURCE_DIR}/LICENSE)
delayline_debian_changelog(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${doc_out}/changelog)
delayline_copyright(${CMAKE_SOURCE_DIR}/LICENSE ${doc_out}/copyright)

set(compressed ${doc_out}/changelog.gz)
delayline_gzip(${doc_out}/changelog ${doc_out}/changelog.gz)
foreach(tool ${DELAYLINE_TOOLS})
  delayline_gzip(${CMAKE_SOURCE_DIR}/docs/man/${tool}.1 ${doc_out}/${tool}.1.gz)
  list(APPEND compressed ${doc_out}/${tool}.1.gz)
  install(FILES ${doc_out}/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(TARGETS ${DELAYLINE_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_out}/copyright ${doc_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# make package: a Debian package of the same files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME delayline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DELAYLINE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DELAYLINE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plays a G.192 bitstream through a simulated packet network")
# The long description, which Debian shows below the summary line and which must not repeat it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "For people who test speech decoders and jitter buffers: delayline
gives every packet slot of a coded speech bitstream (ITU-T G.192 framing) a
network delay or a loss from a delay and error profile, numbers the packets
like RTP and writes the delivered frames in order of arrival into an RTP/G.192
file, with a trace of every frame. Runs are deterministic and offline.
Its companions check and summarise the output (delayline-dump), generate
bitstreams and profiles from a seed (delayline-gen), draw a run as an SVG
picture (delayline-plot), replay fixed, adaptive and quantile playout
strategies on a run (delayline-playout), exchange runs and profiles with
packet captures (delayline-capture), send a run live, as RTP over UDP at
its receive times, to a receiver under test (delayline-play), record a
live stream heard on a UDP port as a profile and an RTP/G.192 file
(delayline-record) and pass a live call between two endpoints through a
profile or a netem condition, both ways, without root (delayline-relay).")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY delayline)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
