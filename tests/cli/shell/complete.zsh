# zsh -f complete.zsh <folder of _quorvane> <line>: prints, one a line, the matches that zsh's
# own completion system adds when Tab is pressed at the end of the line. An interactive zsh
# runs in a pseudo-terminal (zpty) with compinit; compadd is wrapped to print what it adds.
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
zpty -w z "PS1='' RPROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Calls that only compute (-O, -A, -D) are left alone; the others print their matches.
zpty -w z 'compadd() { if (( ! ${@[(I)-[OAD]*]} )); then local -a m; builtin compadd -O m "$@"; (( ${#m} )) && print -rl -- "${m[@]/#/<<M>>}"; fi; builtin compadd "$@"; }'
zpty -w z 'print -r -- "<<R""EADY>>"'
zpty -r z out '*<<READY>>*' || exit 3
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u''print -r -- "<<D""ONE>>"'
zpty -r z out '*<<DONE>>*' || exit 4
zpty -d z
print -r -- "${out//$'\r'/}" | grep -o '<<M>>[^[:cntrl:]]*' | sed 's/^<<M>>//'
exit 0
