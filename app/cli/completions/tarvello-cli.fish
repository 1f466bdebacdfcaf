# fish completion for tarvello-cli; the commands and options are those of
# "tarvello-cli COMMAND --help".

set -l commands suggest counts check-engines merge learn-engine
complete -c tarvello-cli -f

complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -a suggest -d 'Keyword suggestions with their search volumes'
complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -a counts -d 'Result counts for every phrase of the inputs'
complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -a check-engines -d 'One page of every engine: does each still give its count?'
complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -a merge -d 'Join the outputs of counts --shard runs'
complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -a learn-engine -d 'New markers for an engine\'s count from a saved page'
complete -c tarvello-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version'

complete -c tarvello-cli -s h -l help -d 'Show the help'
complete -c tarvello-cli -n "__fish_seen_subcommand_from $commands" -l config -x -a '(__fish_complete_directories)' -d 'Read dbconfig.dat from FOLDER first'
complete -c tarvello-cli -n "__fish_seen_subcommand_from $commands" -s o -l output -r -F -d 'Write the rows to FILE (- for standard output)'
complete -c tarvello-cli -n "__fish_seen_subcommand_from $commands" -l format -x -a 'csv tsv jsonl' -d 'How the rows are written'
complete -c tarvello-cli -n "__fish_seen_subcommand_from $commands" -s q -l quiet -d 'Show no progress'
complete -c tarvello-cli -n "__fish_seen_subcommand_from $commands" -l verbose -d 'Show each request and the status of its answer'

complete -c tarvello-cli -n "__fish_seen_subcommand_from suggest" -l no-color -d 'Draw the security image without colour'

complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l precise -d 'Search each phrase as an exact phrase'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l broad -d 'Search the words of each phrase in any order'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l resume -d 'Fetch only the rows still missing figures'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts check-engines merge learn-engine" -l engines -r -F -d 'Read the search engines from FILE'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l jobs -x -d 'Up to N requests at once'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l per-host -x -d 'Up to K requests at once to one host'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l delay -x -d 'Least milliseconds between two requests to one host'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l retries -x -d 'Tries again after a connection error, 429 or 5xx'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -l shard -x -d 'Only the rows whose input position is K modulo N'
complete -c tarvello-cli -n "__fish_seen_subcommand_from learn-engine" -l engine -x -d 'The engine, by its caption'
complete -c tarvello-cli -n "__fish_seen_subcommand_from learn-engine" -l page -r -F -d 'A saved result page of the engine'
complete -c tarvello-cli -n "__fish_seen_subcommand_from learn-engine" -l figure -x -d 'The count as the page shows it'
complete -c tarvello-cli -n "__fish_seen_subcommand_from learn-engine" -l write -d 'Put the section into the definitions file'
complete -c tarvello-cli -n "__fish_seen_subcommand_from counts" -F -d 'Keyword list or CSV file'
complete -c tarvello-cli -n "__fish_seen_subcommand_from merge" -F -d 'Output of a counts --shard run'
