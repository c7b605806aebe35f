/*
 * The workers' handshake (workers.cpp), for spin: the caller's release of a
 * batch (releaseWorkers, releaseOne, wakeAnother, wakeWorker), its wait for
 * the end (awaitWorkers) and the shutdown (stopWorkers); the workers' wait
 * for a release (awaitRelease), their joining (join), draining and report
 * (runJobs, wakeCallerEarly, waitForNext, reportDone). job_queue.pml models
 * the queue; here it is a count of the jobs not yet started. Every shared
 * word is read or written in a step of its own, a compare-and-swap is one
 * step, a mutex is a bit and a condition variable a flag per waiter that a
 * broadcast clears (or the waiter itself: a spurious wake-up). A watch, a
 * timed wait and a heuristic's choice may end, or be taken, at any step.
 *
 * The first batch's first job waits until its second one has started, while
 * only one worker may be awake beside the caller (awake_limit 1): the
 * caller's timed wait must then wake one more. Checked: every batch runs
 * each of its jobs once and tpq_exec returns only after all have ended
 * (assertions); every batch and the shutdown end (no invalid end state, and,
 * with -DNP, no cycle without progress under weak fairness).
 */

#define WORKERS 2
#ifndef BATCHES
#define BATCHES 2
#endif
#define JOBS 2            /* per batch */
#define AWAKE_LIMIT 1     /* the CPUs less one, on two */
#define KJOBS_PER_WAKEUP 8

mtype = { STARTING, WATCHING, SLEEPING, RELEASED, WOKEN, RUNNING, STOPPED };

mtype phase[WORKERS];
byte awake;              /* pool->awake */
bit watching;            /* pool->watching: workers watch after this batch */
bit keep_alive = 1;
byte alive = WORKERS;

/* pool->batch: the workers still draining, and the caller's sleeping bit. */
byte batch_running;
bit caller_sleeping;
bit caller_waking;

/* Mutexes and condition variables: sleep_lock and work_cond per worker,
 * done_lock and done_cond for the caller; work_lock per worker. */
bit sleep_lock[WORKERS];
bit work_waiting[WORKERS];
bit work_lock[WORKERS];
bit done_lock;
bit done_waiting;

/* The queue: jobs of this batch not yet started, and those ended. */
byte unstarted;
byte ended;
bit second_started;      /* the first batch's second job has started */
byte in_jobs;            /* workers inside runJobs */
byte batch_no;

/* Spurious wake-ups and timeouts come at any step, but not for ever: an
 * endless run of them would starve a thread that waits for the mutex, which
 * no mutex does. */
#define SPURIOUS 1
#define TIMEOUTS 2
byte spurious = SPURIOUS;
byte timeouts;

inline lock(m) { atomic { m == 0 -> m = 1 } }
inline unlock(m) { m = 0 }
/* pthread_cond_wait: unlock and wait, atomically; wake on a broadcast or
 * spuriously; lock again. */
inline condWait(waiting, m) {
    atomic { m = 0; waiting = 1 };
    if
    :: atomic { waiting == 0 -> skip }
    :: atomic { spurious > 0 -> spurious--; waiting = 0 }
    fi;
    lock(m)
}
/* wake(): lock, unlock, broadcast. */
inline wake(m, waiting) {
    lock(m);
    unlock(m);
    waiting = 0
}

/* wakeWorker(): move one sleeping or starting worker to `to` and wake it. */
inline wakeWorker(to, woke) {
    woke = 0;
    i = 0;
    do
    :: i < WORKERS && !woke ->
        atomic {
            if
            :: phase[i] == SLEEPING -> phase[i] = to; woke = 2
            :: phase[i] == STARTING -> phase[i] = to; woke = 1
            :: else
            fi
        };
        if
        :: woke == 2 -> wake(sleep_lock[i], work_waiting[i])
        :: else
        fi;
        i++
    :: else -> break
    od;
    i = 0
}

/* wakeAnother(): one more awake worker, if fewer than limit are. */
inline wakeAnother(limit, to, woke) {
    if
    :: awake >= limit -> woke = 0
    :: else ->
        atomic { seen_awake = awake; awake++ };
        if
        :: seen_awake >= limit -> awake--; woke = 0
        :: else ->
            wakeWorker(to, woke);
            if :: !woke -> awake-- :: else fi
        fi
    fi;
    seen_awake = 0
}

/* ---- the caller -------------------------------------------------------- */

proctype Caller() {
    byte i, t, seen_awake, watchers, released, more, want, waiting;
    byte woke;
    bit watched[WORKERS];
    bit soon, gave_cpu, done;
    byte b;
    do
    :: b < BATCHES ->
        /* tpq_exec(): a batch soon after the last, or not; workers watch
         * after it, or not. */
        if :: soon = 1 :: soon = 0 fi;
        if :: watching = soon :: watching = 0 fi;
        atomic { unstarted = JOBS; ended = 0; second_started = 0; batch_no = b; timeouts = TIMEOUTS };
        /* releaseWorkers() */
        want = JOBS;
        i = 0;
        do
        :: i < WORKERS && watchers < want ->
            if :: phase[i] == WATCHING -> watched[i] = 1; watchers++ :: else fi;
            i++
        :: else -> break
        od;
        caller_waking = 0;
        batch_running = watchers + 1;
        i = 0;
        do
        :: i < WORKERS ->
            if
            :: watched[i] -> atomic { if :: phase[i] == WATCHING -> phase[i] = RELEASED; released++ :: else fi }
            :: else
            fi;
            i++
        :: else -> break
        od;
        woke = 0;
        if
        :: released == 0 ->
            /* releaseOne() */
            batch_running++;
            do
            :: i = 0;
               do
               :: i < WORKERS ->
                   atomic { if :: phase[i] == WATCHING -> phase[i] = RELEASED; woke = 3 :: else fi };
                   if :: woke == 3 -> break :: else fi;
                   i++
               :: else -> break
               od;
               if
               :: woke == 3 -> woke = 0; break
               :: else
               fi;
               wakeAnother(WORKERS, RELEASED, woke);
               if :: woke -> woke = 1; break :: else fi
            od
        :: else
        fi;
        if
        :: soon -> more = want - (released > 1 -> released : 1)
        :: !soon && woke -> more = (JOBS - 1) / KJOBS_PER_WAKEUP
        :: else -> more = 0
        fi;
        do
        :: more > 0 -> wakeAnother(AWAKE_LIMIT, WOKEN, t); more--
        :: else -> break
        od;
        atomic { batch_running = batch_running - (watchers - released) - 1 };

        /* awaitWorkers() */
        gave_cpu = 0;
        do
        :: /* The watch: it may see the end, wake a worker for stalled jobs,
            * or give up, at any step. */
           if
           :: batch_running == 0 -> break
           :: !gave_cpu && unstarted > 0 -> wakeAnother(AWAKE_LIMIT, WOKEN, t)
           :: skip
           fi;
           if
           :: !gave_cpu && unstarted > 0 -> wakeAnother(AWAKE_LIMIT + 1, WOKEN, t); gave_cpu = t
           :: else
           fi;
           done = 0;
           atomic {
               if
               :: batch_running == 0 -> done = 1
               :: else -> caller_sleeping = 1
               fi
           };
           if :: done -> break :: else fi;
           lock(done_lock);
           waiting = unstarted;
           do
           :: !(batch_running != 0 && caller_sleeping) -> break
           :: else ->
               if
               :: awake >= WORKERS || waiting == 0 -> condWait(done_waiting, done_lock)
               :: else ->
                   /* pthread_cond_timedwait(): woken, or timed out */
                   atomic { done_lock = 0; done_waiting = 1 };
                   if
                   :: atomic { done_waiting == 0 -> t = 1 }
                   :: atomic { spurious > 0 -> spurious--; done_waiting = 0; t = 1 }
                   :: atomic { timeouts > 0 -> timeouts--; done_waiting = 0; t = 0 }
                   fi;
                   lock(done_lock);
                   if
                   :: t == 0 && batch_running != 0 && caller_sleeping ->
                       if
                       :: unstarted > 0 && unstarted >= waiting -> wakeAnother(WORKERS, WOKEN, t)
                       :: else
                       fi;
                       waiting = unstarted
                   :: else
                   fi;
                   t = 0
               fi
           od;
           unlock(done_lock)
        od;
        /* The batch is over: every job ran once and none runs. */
        assert(ended == JOBS && unstarted == 0 && in_jobs == 0);
        atomic { i = 0; watchers = 0; released = 0; more = 0; want = 0; waiting = 0; woke = 0;
                 watched[0] = 0; watched[1] = 0; soon = 0; gave_cpu = 0; done = 0 };
        b++
    :: else -> break
    od;
    /* tpq_destroy(): stopWorkers() */
    keep_alive = 0;
    i = 0;
    do
    :: i < WORKERS ->
        lock(work_lock[i]);
        atomic { t = (phase[i] == SLEEPING); phase[i] = STOPPED };
        unlock(work_lock[i]);
        if :: t -> wake(sleep_lock[i], work_waiting[i]) :: else fi;
        i++
    :: else -> break
    od;
    (alive == 0)
}

/* ---- the workers --------------------------------------------------------- */

/* runJobs(): take jobs until none is left; the one that takes the last
 * wakes a sleeping caller (wakeCallerEarly). */
inline runJobs() {
    in_jobs++;
    do
    :: !keep_alive -> break
    :: else ->
        atomic {
            if
            :: unstarted > 0 -> job = JOBS - unstarted + 1; unstarted--; last = (unstarted == 0)
            :: else -> job = 0
            fi
        };
        if
        :: job == 0 -> break
        :: else
        fi;
        if
        :: last ->
            do
            :: atomic {
                   if
                   :: caller_sleeping -> caller_sleeping = 0; t = 1
                   :: else -> t = 2
                   fi
               };
               break
            od;
            if :: t == 1 -> wake(done_lock, done_waiting) :: else fi;
            t = 0
        :: else
        fi;
progress_job:
        if
        :: batch_no == 0 && job == 1 -> (second_started)   /* waits for the next job */
        :: batch_no == 0 && job == 2 -> second_started = 1
        :: else
        fi;
        ended++;
        job = 0; last = 0
    od;
    in_jobs--
}

/* waitForNext(): from `from` to watching, if the batch asks for it and a
 * CPU is left, else to sleeping. */
inline waitForNext(from) {
    w_next = (watching && awake <= AWAKE_LIMIT -> WATCHING : SLEEPING);
    atomic {
        if
        :: phase[me] == from ->
            phase[me] = w_next;
            if :: w_next == SLEEPING -> awake-- :: else fi
        :: else
        fi
    };
    w_next = STARTING
}

proctype Worker(byte me) {
    mtype p, w_next;
    byte job, t;
    bit last, joined;
end_idle:
    do
    :: /* awaitRelease() */
       atomic { if :: phase[me] == STARTING -> phase[me] = SLEEPING :: else fi; p = phase[me] };
       if
       :: p == WATCHING ->
           /* The watch sees a release, or ends. */
           if :: phase[me] != WATCHING :: skip fi;
           atomic {
               if
               :: phase[me] == WATCHING -> phase[me] = SLEEPING; awake--; p = SLEEPING
               :: else -> p = phase[me]
               fi
           }
       :: else
       fi;
       if
       :: p == SLEEPING ->
           lock(sleep_lock[me]);
           do
           :: atomic { phase[me] == SLEEPING -> p = SLEEPING };
              condWait(work_waiting[me], sleep_lock[me])
           :: atomic { phase[me] != SLEEPING -> p = phase[me] }; break
           od;
           unlock(sleep_lock[me])
       :: else
       fi;

       if
       :: p == STOPPED -> break
       :: else
       fi;
       joined = 1;
       if
       :: p == WOKEN ->
           /* join() */
           atomic { if :: batch_running != 0 -> batch_running++ :: else -> joined = 0 fi }
       :: else
       fi;
       if
       :: !joined -> waitForNext(WOKEN)
       :: else ->
           phase[me] = RUNNING;
           lock(work_lock[me]);
           runJobs();
           unlock(work_lock[me]);
           waitForNext(RUNNING);
           /* reportDone() */
           atomic {
               t = (batch_running == 1 && caller_sleeping);
               batch_running--
           };
           if
           :: t -> caller_waking = 1; wake(done_lock, done_waiting)
           :: else
           fi;
           t = 0
       fi;
       p = STARTING; joined = 0
    od;
    alive--
}

init {
    atomic {
        phase[0] = STARTING;
        phase[1] = STARTING;
        run Caller();
        run Worker(0);
        run Worker(1)
    }
}
