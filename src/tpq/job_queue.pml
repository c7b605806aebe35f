/*
 * The job queue's protocol (job_queue.h, job_queue.cpp), for spin: a caller
 * that adds jobs and runs batches, a feeder thread that adds while they run,
 * a job that adds another, and two workers that take places from their
 * shares, claim runs from the head and steal. Every shared word is read or
 * written in a step of its own; a compare-and-swap is one step. Memory is
 * sequentially consistent here: the orders of the atomics are held by the
 * sanitizers and the aarch64 leg, the protocol's steps by this model.
 *
 * Checked: every job runs exactly once, and reads the record its add wrote
 * (assertions); every add, every batch and the shutdown end (no invalid end
 * state, and, with -DNP, no cycle without progress under weak fairness).
 *
 * -DLANDED models the protocol this one replaced, in which adders published
 * their places in order behind a tail, and a ring's growth waited for the
 * tail to equal the place it had read: spin finds an add that never ends.
 *
 * Sizes (defaults below): FEEDS jobs from the feeder, BATCHES batches of one
 * job from the caller, the first of which adds one more, and a last batch
 * once the feeder is done; rings of 1, 2, 4 and 8 records.
 */

#ifndef FEEDS
#define FEEDS 2
#endif
#ifndef BATCHES
#define BATCHES 2
#endif
#define WORKERS 2
/* Jobs are numbered from 1: a record that holds 0 was never written. */
#define JOBS (FEEDS + BATCHES + 1)
#define NESTED_PARENT (FEEDS + 1)   /* the caller's first job adds job JOBS */

/* Rings 1 to 5 of 1, 2, 4, 8 and 16 records side by side in one array:
 * ring r starts at CAP(r) - 1. Ring 0 is the null ring. */
#define RINGS 5
#define CAP(r) (1 << ((r) - 1))
#define SLOT(r, p) (CAP(r) - 1 + ((p) & (CAP(r) - 1)))
#define RECORDS 31

/* tpq_jobqueue */
byte head;
byte reserved;      /* the place to reserve next */
byte generation;    /* reserved's high half: the ring's generation */
byte retired;
byte ring;          /* the newest ring; generation g is ring g */
bit lock;
#ifdef LANDED
byte tail;
#endif

/* The records: place (the one the record holds) and the job written. */
short record_place[RECORDS];
byte record_job[RECORDS];

/* tpq_thread::range, [next, end) */
byte range_next[WORKERS];
byte range_end[WORKERS];

/* The batch: released counts up per batch; running counts the workers not
 * yet done. */
byte released;
byte running;
bit stopping;

/* Ghosts: the job reserved at each place, the runs of each job, the adds
 * that ended. */
byte job_at[JOBS + 1];
byte runs[JOBS + 1];
byte adds_done;
bit feeder_done;

/* ---- adding: addJob() ------------------------------------------------- */

#ifndef LANDED

/* growRing(): take the lock; if the ring of the reservation's generation
 * has room, leave; else move reserved to the next generation, copy the
 * records of the places before it (waiting for those still being written)
 * and publish the new ring. */
inline growRing() {
    atomic { lock == 0 -> lock = 1; g_old = ring };
    atomic { g = generation; p = reserved };
    r_retired = retired;
    if
    :: g_old != 0 && g_old == g && p >= r_retired && p - r_retired < CAP(g_old) ->
        atomic { lock = 0; g_old = 0; r_retired = 0 }
    :: else ->
        assert(g_old < RINGS);
        /* The compare-and-swap that moves the generation on. */
        do
        :: atomic {
               if
               :: generation == g && reserved == p -> generation = g + 1; break
               :: else -> g = generation; p = reserved
               fi
           }
        od;
        /* The records of the capacity before p, the old ring's copied. */
        k = CAP(g_old + 1);
        do
        :: k > 0 ->
            if
            :: g_old != 0 && k <= CAP(g_old) ->
                (record_place[SLOT(g_old, p - k)] == p - k);   /* awaitRecord() */
                record_job[SLOT(g_old + 1, p - k)] = record_job[SLOT(g_old, p - k)]
            :: else
            fi;
            atomic { record_place[SLOT(g_old + 1, p - k)] = p - k; k-- }
        :: else -> break
        od;
        ring = g_old + 1;
        atomic { lock = 0; g_old = 0; r_retired = 0 }
    fi
}

inline addJob(j) {
    atomic { g = generation; p = reserved };
    do
    :: r = ring;
       atomic {
           r_retired = retired;
           if
           :: r != 0 && r == g && p >= r_retired && p - r_retired < CAP(r) -> room = 1
           :: else -> room = 0
           fi
       };
       if
       :: room ->
           atomic {
               if
               :: generation == g && reserved == p ->
                   reserved = p + 1; job_at[p] = j; break
               :: else -> g = generation; p = reserved
               fi
           }
       :: else ->
           growRing();
           atomic { g = generation; p = reserved }
       fi
    od;
    record_job[SLOT(r, p)] = j;
    atomic {
        record_place[SLOT(r, p)] = p;    /* publishes the place */
        adds_done++;
        r = 0; g = 0; p = 0; r_retired = 0; room = 0
    }
}

#else  /* LANDED */

inline growRing() {
    atomic { lock == 0 -> lock = 1 };
    g_old = ring;
    p = reserved;
    r_retired = retired;
    if
    :: g_old != 0 && p >= r_retired && p - r_retired < CAP(g_old) ->
        atomic { lock = 0; g_old = 0; r_retired = 0 }
    :: else ->
        /* The capacity doubles until it exceeds what is live. */
        n_ring = g_old + 1;
        do
        :: CAP(n_ring) <= p - r_retired -> n_ring++
        :: else -> break
        od;
        assert(n_ring <= RINGS);
        /* while (tail != reserved) relax(); tail only grows, so once it is
         * past the place read, the loop never ends. */
        (tail >= p);
        assert(tail == p);
        k = r_retired;
        do
        :: g_old != 0 && k < p ->
            record_job[SLOT(n_ring, k)] = record_job[SLOT(g_old, k)];
            k++
        :: else -> break
        od;
        ring = n_ring;
        atomic { lock = 0; g_old = 0; r_retired = 0; n_ring = 0; k = 0 }
    fi
}

inline addJob(j) {
    do
    :: r = ring;
       p = reserved;
       r_retired = retired;
       if
       :: r != 0 && p >= r_retired && p - r_retired < CAP(r) ->
           atomic {
               if
               :: reserved == p -> reserved = p + 1; job_at[p] = j; break
               :: else
               fi
           }
       :: else -> growRing()
       fi
    od;
    record_job[SLOT(r, p)] = j;
    (tail == p);    /* publish in place order */
    atomic { tail = p + 1; adds_done++; r = 0; p = 0; r_retired = 0 }
}

#endif

/* ---- taking: takeJob(), jobAt() ----------------------------------------- */

#ifndef LANDED
#define PUBLISHED reserved
#else
#define PUBLISHED tail
#endif

/* takeOwn(): the front of the worker's own range. */
inline takeOwn(w) {
    atomic {
        if
        :: range_next[w] != range_end[w] -> place = range_next[w]; range_next[w]++; took = 1
        :: else
        fi
    }
}

/* claim(): a run of the places left from the head, its first one taken and
 * the rest kept in the worker's range. */
inline claim(w) {
    h = head;
    do
    :: atomic {
           e = PUBLISHED;
           /* left / (2 * WORKERS), at least 1 */
           n = (e - h) / (2 * WORKERS);
           if :: n == 0 -> n = 1 :: else fi
       };
       if
       :: e == h -> break
       :: else ->
           atomic {
               if
               :: head == h -> head = h + n; took = 1
               :: else -> h = head
               fi
           };
           if
           :: took ->
               atomic { place = h; range_next[w] = h + 1; range_end[w] = h + n };
               break
           :: else
           fi
       fi
    od;
    atomic { h = 0; e = 0; n = 0 }
}

/* steal(): the back half of the other worker's range. */
inline steal(w) {
    do
    :: atomic { a = range_next[1 - w]; b = range_end[1 - w]; m = b - (b - a + 1) / 2 };
       if
       :: a == b -> break
       :: else ->
           atomic {
               if
               :: range_next[1 - w] == a && range_end[1 - w] == b -> range_end[1 - w] = m; took = 1
               :: else
               fi
           };
           if
           :: took ->
               place = m;
               if
               :: b - m > 1 -> atomic { range_next[w] = m + 1; range_end[w] = b }
               :: else
               fi;
               break
           :: else
           fi
       fi
    od;
    atomic { a = 0; b = 0; m = 0 }
}

/* jobAt(): the record of the taken place, once its adder published it. */
inline jobAt() {
#ifndef LANDED
    do
    :: r = ring;
       if
       :: record_place[SLOT(r, place)] == place -> break
       :: else
       fi
    od;
#else
    r = ring;
#endif
    atomic { j = record_job[SLOT(r, place)]; r = 0 }
}

proctype Worker(byte w) {
    byte seen, place, h, e, n, a, b, m, j, r, g, p, r_retired, g_old, k, n_ring;
    bit took, room;
    do
    :: /* awaitRelease(): workers.pml models the phases and the sleep. */
       (released != seen || stopping);
       if
       :: stopping && released == seen -> break
       :: else
       fi;
       seen = released;
       do
       :: took = 0;
          takeOwn(w);
          if :: !took -> claim(w) :: else fi;
          if :: !took -> steal(w) :: else fi;
          if
          :: !took -> break
          :: else ->
              jobAt();
              assert(j == job_at[place]);   /* never a record not yet written */
              j = job_at[place];    /* so that a search past it stays meaningful */
progress_run:
              atomic { runs[j]++; assert(runs[j] == 1) };
              if
              :: j == NESTED_PARENT -> addJob(JOBS)
              :: else
              fi;
              atomic { j = 0; place = 0 }
          fi
       od;
       running--    /* reportDone() */
    od
}

/* tpq_exec(): the jobs reserved and not yet claimed, the shares handed to
 * the watching workers (here both, or none), the release, the wait for the
 * end and the retire. */
inline exec() {
    e = PUBLISHED;
    h = head;
    if
    :: e != h ->
        if
        :: n = (e - h) / 2;
           head = e;
           range_next[0] = h; range_end[0] = h + n;
           range_next[1] = h + n; range_end[1] = e
        :: skip
        fi;
        atomic { running = WORKERS; released++ };
        (running == 0);
        retired = head
    :: else
    fi
}

proctype Feeder() {
    byte r, g, p, r_retired, g_old, k, n_ring;
    bit room;
    byte i;
    do
    :: i < FEEDS -> addJob(i + 1); i++
    :: else -> break
    od;
    feeder_done = 1
}

proctype Caller() {
    byte r, g, p, r_retired, g_old, k, n_ring, e, h, n;
    byte b;
    bit room;
    do
    :: b < BATCHES -> addJob(FEEDS + b + 1); exec(); b++
    :: else -> break
    od;
    (feeder_done);    /* the feeder is joined */
    exec();
    /* Every job added ran once. */
    assert(adds_done == JOBS);
    b = 1;
    do
    :: b <= JOBS -> assert(runs[b] == 1); b++
    :: else -> break
    od;
    stopping = 1      /* tpq_destroy() */
}

init {
    atomic {
        run Caller();
        run Feeder();
        run Worker(0);
        run Worker(1)
    }
}
