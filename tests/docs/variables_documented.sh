#!/usr/bin/env bash
# Every environment variable the program and the bridge read must have its
# entry in the manual page's ENVIRONMENT, the one home of what it means: the
# names the program asks for (find_env_var, and the Windows calls that read
# one), and the upper-case names a script expands.
#
#   variables_documented.sh PAGE SOURCE...  (a directory: its .cc files;
#                                            a file without suffix: a script)
set -eu
page=$1
shift

read_names() {
  local file files
  mapfile -t files < <(find "$@" -type f \( -name '*.cc' -o ! -name '*.*' \) | sort)
  for file in "${files[@]}"; do
    case $file in
      *.cc)
        grep -ohE '(find_env_var\(|GetEnvironmentVariableW?\(L?)"[A-Za-z_][A-Za-z_0-9]*"' "$file" |
          sed -E 's/.*"([^"]*)"$/\1/'
        ;;
      *) grep -ohE '[$][{]?[A-Z][A-Z_0-9]*' "$file" | tr -d "\${" ;;
    esac
  done
}

# The names of the section's entries: each ".TP" followed by ".B NAME".
entries=$(awk '/^\.SH/ { inside = ($0 == ".SH ENVIRONMENT"); next }
  inside && /^\.TP/ { tag = 1; next }
  inside && tag && /^\.B / { print $2 } { tag = 0 }' "$page")
[ -n "$entries" ] || {
  echo "$page has no entries in ENVIRONMENT"
  exit 1
}
missing=0
count=0
while IFS= read -r name; do
  count=$((count + 1))
  if ! grep -qxF -- "$name" <<<"$entries"; then
    echo "read but not in the ENVIRONMENT of $page: $name"
    missing=$((missing + 1))
  fi
done < <(read_names "$@" | sort -u)
echo "variables checked: $count, missing from the page: $missing"
[ "$count" -gt 0 ] && [ "$missing" = 0 ]
