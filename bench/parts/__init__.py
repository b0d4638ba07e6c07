"""The bench's parts, in the report's order; each module holds all of its part:

    measure(bench, args, report, wanted)  its runs on the desktop (harness.Bench), into report[NAME];
                                          left out of the run (`wanted` false), its empty figures
    goal_lines(report)                    its goals, stated and checked (GOALS)
    section(report, info)                 its section of the report, as lines
    headline(report)                      its rows of the headline table
    summary(report)                       its lines of the run's printed summary
    WHERE                                 the account of where its time and memory go, by mark name

The accounts (WHERE_*) were found with instrumented builds (not part of the program): timestamps in the
UI process at each step of a page call (the script message's arrival on the main thread, the worker's
start, the evaluation queued, the evaluation run, the answer sent) and at every poll() of the main loop,
written out at exit and laid beside the pages' own send and arrival times; perf on the process tree;
variant builds. Taken on this machine while it was shared (load average 8 to 12), so the absolute
figures are high; what each experiment showed is what counts.
"""

from parts import backlog, launch, link, memory, relay, variants

PARTS = {"relay": relay, "launch": launch, "memory": memory, "link": link, "backlog": backlog, "variants": variants}
