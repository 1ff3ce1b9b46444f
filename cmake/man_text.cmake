# cmake -DGROFF=... -DPAGE=man/zelk.1 -DTEXT=zelk.txt -P man_text.cmake
#
# A manual page as plain text for Windows, where there is no man: groff's
# UTF-8 output, since the pages use ÷ and ×, which ASCII lacks, without
# hyphenation (a word split at a line's end cannot be found by a search), with
# a byte-order mark, by which Notepad knows it for UTF-8, and CRLF line ends.
# Any warning of groff's (a character it cannot render) stops the build.
execute_process(COMMAND ${GROFF} -man -rHY=0 -Tutf8 -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE ${TEXT} "${byte_order_mark}${text}")
