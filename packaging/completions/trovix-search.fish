# fish completion for trovix-search, the Trovix search without a window: its options, the
# letters of the drives it offers, thread counts and output files.

# One letter per drive of --drives-list, whose lines begin "[-c-]", with its directory.
function __trovix_search_drives
    trovix-search --drives-list 2>/dev/null | string replace -rf '^\[-(.)-\]\t(.*)$' '$1\t$2'
end

# A FILESPEC is a DOS name on a drive, not a host file.
complete -c trovix-search -f
complete -c trovix-search -s t -l text -x -d 'List only the files holding a line that matches TEXT'
complete -c trovix-search -s d -l drives -x -a '(__trovix_search_drives)' -d 'Search these drives'
complete -c trovix-search -l all-fixed -d 'Search drive c and every drive after it'
complete -c trovix-search -l no-subdirs -d 'Do not search subdirectories'
complete -c trovix-search -l case -d 'Tell capitals from small letters in the search text'
complete -c trovix-search -l found-text -d 'List each matching line above its file'
complete -c trovix-search -l list-capacity -x -d 'List at most N entries'
complete -c trovix-search -s j -l jobs -x -a '(seq 1 16)' -d 'Search on N threads'
complete -c trovix-search -s o -l output -r -F -d 'Write the list file to FILE'
complete -c trovix-search -l drives-list -d 'Print the drives and their directories'
complete -c trovix-search -s h -l help -d 'Show the help'
complete -c trovix-search -l version -d 'Show the version'
