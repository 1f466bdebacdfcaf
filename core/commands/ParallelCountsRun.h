#pragma once

#include "GatherDataRun.h"
#include "SearchEngines.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>

class FetchFlow;
class KeywordTableModel;

// How a run with several requests in flight treats the engines' hosts.
struct ParallelCountsOptions
{
    int jobs = 1; // requests in flight at most, over all hosts
    int perHost = 1; // requests in flight at most to one host
    int delayMs = 0; // least time from one request's start to the next to the same host
    // Tries after the first for a request whose connection failed or whose
    // reply was 429 or 5xx.
    int retries = 0;
    // The wait before the first retry, doubled for each further one; a
    // Retry-After of the reply goes first.
    int backoffMs = 1000;
};

// The Gather Data run of the command line with up to `options.jobs`
// requests at once on the fetch flow's one client, at most `options.perHost`
// to one host ("host:port" of the engine's address), each on a connection
// of its own. Requests start in the order the sequential run makes them
// (row by row, engine by engine) as far as the limits let them, so jobs 1
// makes exactly its requests in its order. Pages go to memory, not to the
// work file. Every figure lands in its own row, so the table reads in input
// order whatever order the replies come in.
//
// A request that fails for good (no retries left, or an error that is not
// retried) sets the flow's stop flag and its status text names the host;
// requests under way then finish and no more start. A stop request ends
// the transfers under way at once. Rows must not be removed during the run.
QCoro::Task<> gatherSearchCountsParallel(FetchFlow &fetch, KeywordTableModel &table,
    SearchMatch match, ParallelCountsOptions options, GatherDataHooks hooks);
