# shellcheck shell=bash
# Sourced by the checks of the manual page: the page's text as a reader
# sees it, near enough to compare with the program's own texts.

# Filters roff source: escaped newlines joined, font changes and the
# commonest escapes undone, comments and macro names dropped (with the
# quotes of a lone argument).
page_unescape() {
  sed -e ':join' -e '/\\$/{N;s/\\\n//;b join' -e '}' |
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g' \
      -e 's/\\(dq/"/g' -e 's/\\|//g' -e 's/\\ / /g' \
      -e '/^\.\\"/d' -e 's/^\.[A-Za-z][A-Za-z]* *//' -e 's/^"\(.*\)"$/\1/'
}

# Prints the text of PAGE from the section named SECTION to the next one.
page_section_text() {
  awk -v section=".SH $2" '/^\.SH/ { inside = ($0 == section); next } inside' "$1" |
    page_unescape
}

# Prints the lines of the first .nf block of PAGE after the comment line
# that begins with MARK.
page_block_after() {
  awk -v mark=".\\\\\" $2" 'index($0, mark) == 1 { found = 1 }
    found && /^\.nf$/ { copy = 1; next } copy && /^\.fi$/ { exit } copy' "$1" |
    page_unescape
}
