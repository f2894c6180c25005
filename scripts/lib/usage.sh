# What a script a person runs says about itself, before it starts anything.
# The script puts what it does, its forms and the variables it reads in
# $usage, then sources this with its arguments:
#     source "$root/scripts/lib/usage.sh" "$@"
# -h or --help among them prints the usage and exits 0. Then the script
# checks the rest itself: refuse LINE says LINE (naming what is refused) and
# the usage on standard error and exits 2; unknown_argument WORD refuses a
# word it doesn't take; no_arguments "$@" refuses any. An empty word is
# refused here already.
refuse() {
  printf '%s: %s\n%s\n' "${0##*/}" "$1" "$usage" >&2
  exit 2
}
unknown_argument() { refuse "unknown argument: $1"; }
no_arguments() { (($# == 0)) || unknown_argument "$1"; }
for argument in "$@"; do
  if [[ "$argument" == -h || "$argument" == --help ]]; then
    printf '%s\n' "$usage"
    exit 0
  fi
done
# No script takes an empty word: one is a variable that was empty, not a
# choice, and taken as no word at all it would start the most work.
for argument in "$@"; do
  [[ -n "$argument" ]] || refuse "an empty argument"
done
unset argument
# numbers_then_folders N M WORD...: the words are up to N whole numbers, then
# up to M folders (M may be "any"), and nothing more.
numbers_then_folders() {
  local numbers="$1" folders="$2" word
  shift 2
  for word; do
    if ((numbers > 0)); then
      [[ "$word" =~ ^-?[0-9]+$ ]] || refuse "not a whole number: $word"
      ((numbers--))
    elif [[ "$folders" == any ]] || ((folders-- > 0)); then
      [[ -d "$word" ]] || refuse "no such folder: $word"
    else
      unknown_argument "$word"
    fi
  done
}
