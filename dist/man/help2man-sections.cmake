# Gives the page help2man made from halvern-sync's --help the sections of a
# manual page:
#  - the option list becomes OPTIONS: help2man leaves it in DESCRIPTION unless
#    the help heads it with a line "Options:", and then does it itself (the
#    page is left as it is when it already has OPTIONS);
#  - the help's last paragraph, "Exit status:", becomes EXIT STATUS.
# Fails when the page has no option list, so that a changed help cannot
# silently lose the section.
#   cmake -DIN=<page from help2man> -DOUT=<page> -P help2man-sections.cmake
file(READ "${IN}" page)

if(NOT page MATCHES "\n\\.SH OPTIONS\n")
  # An option paragraph: ".TP" or ".HP", then the option in bold ("\fB\-").
  string(REGEX MATCH "\n\\.[TH]P\n\\\\fB\\\\-" first_option "${page}")
  if(first_option STREQUAL "")
    message(FATAL_ERROR "${IN}: no option list found for the OPTIONS section")
  endif()
  string(FIND "${page}" "${first_option}" at)
  string(SUBSTRING "${page}" 0 ${at} before)
  string(SUBSTRING "${page}" ${at} -1 after)
  set(page "${before}\n.SH OPTIONS${after}")
endif()

string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" page "${page}")

file(WRITE "${OUT}" "${page}")
