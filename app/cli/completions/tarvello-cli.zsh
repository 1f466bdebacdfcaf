#compdef tarvello-cli
# zsh completion for tarvello-cli; the commands and options are those of
# "tarvello-cli COMMAND --help".

local -a common
common=(
  '--config[read dbconfig.dat from FOLDER first]:folder:_directories'
  '(-o --output)'{-o,--output}'[write the rows to FILE (- for standard output)]:file:_files'
  '--format[how the rows are written]:format:(csv tsv jsonl)'
  '(-q --quiet --verbose)'{-q,--quiet}'[show no progress]'
  '(-q --quiet)--verbose[show each request and the status of its answer]'
  '(- *)'{-h,--help}'[show the help]'
)

if (( CURRENT == 2 )); then
  local -a commands
  commands=(
    'suggest:keyword suggestions with their search volumes'
    'counts:result counts of the search engines for every phrase of the inputs'
    'check-engines:one page of every search engine, to see it still gives its count'
    'merge:join the outputs of counts --shard runs in input order'
    'learn-engine:new markers for an engine'"'"'s count from a saved page and the count it shows'
  )
  _describe -t commands 'tarvello-cli command' commands
  compadd -- --help --version
  return
fi

local command=$words[2]
shift words
(( CURRENT-- ))
case $command in
  suggest)
    _arguments -s $common \
      '--no-color[draw the security image without colour]' \
      '1:keyword:'
    ;;
  counts)
    _arguments -s $common \
      '(--broad)--precise[search each phrase as an exact phrase]' \
      '(--precise)--broad[search the words of each phrase in any order]' \
      '--resume[fetch only the rows still missing figures]' \
      '--engines[read the search engines from FILE]:engines file:_files' \
      '--jobs[up to N requests at once]:requests:' \
      '--per-host[up to K requests at once to one host]:requests:' \
      '--delay[least milliseconds between two requests to one host]:milliseconds:' \
      '--retries[tries again after a connection error, 429 or 5xx]:tries:' \
      '--shard[only the rows whose input position is K modulo N]:K/N:' \
      '*:input (keyword list, CSV, - for standard input):_files'
    ;;
  check-engines)
    _arguments -s \
      '--config[read dbconfig.dat from FOLDER first]:folder:_directories' \
      '--engines[read the search engines from FILE]:engines file:_files' \
      '(- *)'{-h,--help}'[show the help]' \
      '1:phrase:'
    ;;
  merge)
    _arguments -s ${common:#--config*} \
      '--engines[read the search engines from FILE]:engines file:_files' \
      '*:part (output of counts --shard):_files'
  learn-engine)
    _arguments -s \
      '--engine[the engine, by its caption]:caption:(Google Yahoo Msn)' \
      '*--page[a saved result page of the engine]:page:_files' \
      '*--figure[the count as the page before it shows it]:figure:' \
      '--config[look for engines.ini in FOLDER first]:folder:_directories' \
      '--engines[the definitions file to learn for]:engines file:_files' \
      '--write[put the section into the definitions file]' \
      '(- *)'{-h,--help}'[show the help]'
    ;;
esac
