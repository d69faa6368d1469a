# bash completion for trovix-search, the Trovix search without a window: its options, the
# letters of the drives it offers, thread counts and output files.

_trovix_search() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--option=value": one word, or three where COMP_WORDBREAKS holds "=".
  if [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == = ]]; then
    cur=
  elif [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  COMPREPLY=()
  case $prev in
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -j | --jobs)
      mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16' -- "$cur")
      return
      ;;
    -d | --drives)
      # One letter per drive of --drives-list, whose lines begin "[-c-]".
      local letters
      letters=$(trovix-search --drives-list 2>/dev/null | sed -n 's/^\[-\(.\)-\].*/\1/p')
      mapfile -t COMPREPLY < <(compgen -W "$letters" -- "$cur")
      return
      ;;
    -t | --text | --list-capacity)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-t --text -d --drives --all-fixed --no-subdirs
      --case --found-text --list-capacity -j --jobs -o --output --drives-list -h --help
      --version --' -- "$cur")
  fi
  # A FILESPEC is a DOS name on a drive, not a host file: nothing to offer.
}
complete -F _trovix_search trovix-search
