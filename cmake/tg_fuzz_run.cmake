# One bounded run of a fuzz target (see tg_fuzz), then one replay: EXE,
# SEEDS, RUN, SECONDS, MAXLEN.  RUN is made afresh and is the board root of
# the run: seeds/ holds a copy of the checked-in seeds, corpus/ takes what
# the run finds, crash files land in RUN itself.  Every seed runs first, so
# a regression seed that crashes again fails at once.
file(REMOVE_RECURSE ${RUN})
file(MAKE_DIRECTORY ${RUN}/corpus)
file(COPY ${SEEDS}/ DESTINATION ${RUN}/seeds)
set(ENV{TG_FUZZ_ROOT} ${RUN})
execute_process(
  COMMAND ${EXE} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${MAXLEN}
          -print_final_stats=1 -close_fd_mask=1 -artifact_prefix=${RUN}/ ${RUN}/corpus ${RUN}/seeds
  WORKING_DIRECTORY ${RUN}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} failed (${rc}); reproducer in ${RUN}")
endif()
# A crash is replayed as the README says, naming the input relative to
# where the target is started (here the runs' directory): the target must
# find it although it works in its board root.
file(GLOB seeds LIST_DIRECTORIES false ${RUN}/seeds/*)
if(seeds)
  list(GET seeds 0 seed)
  get_filename_component(runs ${RUN} DIRECTORY)
  file(RELATIVE_PATH rel ${runs} ${seed})
  execute_process(COMMAND ${EXE} ${rel} WORKING_DIRECTORY ${runs} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} ${rel} (replay from ${runs}) failed (${rc}):\n${out}")
  endif()
endif()
