"""The fault layer: what the network does to datagrams in one direction.

Every datagram that passes a Pipe may be lost, duplicated, delayed (a fixed
delay plus a uniform jitter, which reorders), held back until the next
datagram of the direction has passed (or at most `holdmax` ms), or get one
bit flipped at a chosen or random offset.  The decisions come from a seeded
generator drawn in a fixed order, so one seed gives one run.  A script of
one-off faults, each taken by the next datagram it matches, comes before
the random ones.

Settings (text "name=value,..." or a dict):
  loss, dup, holdback, corrupt   probabilities 0..1
  delay, jitter, holdmax         milliseconds
  offset, bit                    where corruption hits (-1: random)
  only                           which datagrams the random faults hit:
                                 all, data (not acknowledgements), ctl
A script entry: {"match": "any"|"data"|"ctl", "loss": true, "dup": true,
"delay": ms, "hold": true, "corrupt": [offset, bit]}."""

import heapq
import random

DEFAULTS = {"loss": 0.0, "dup": 0.0, "delay": 0, "jitter": 0, "holdback": 0.0, "holdmax": 1000,
            "corrupt": 0.0, "offset": -1, "bit": -1, "only": "all"}
MATCHES = ("all", "any", "data", "ctl")


def parse_settings(text):
    out = {}
    for part in filter(None, (p.strip() for p in (text or "").split(","))):
        name, _, value = part.partition("=")
        if name not in DEFAULTS:
            raise ValueError("unknown fault setting %r" % name)
        out[name] = value if name == "only" else float(value)
    return out


class Pipe:
    """One direction.  push() takes a datagram and the time it arrives;
    pop_due() gives back, in release order, what the network delivers by
    then.  Items are (release time, data, fault, tag)."""

    def __init__(self, seed, settings=None):
        self.rng = random.Random(seed)
        self.cfg = dict(DEFAULTS)
        self.script = []
        self.queue = []   # heap of (release, order, data, fault, tag)
        self.held = []    # (deadline, order, data, fault, tag)
        self.order = 0
        if settings:
            self.configure(settings)

    def configure(self, settings):
        if isinstance(settings, str):
            settings = parse_settings(settings)
        for name, value in settings.items():
            if name not in DEFAULTS:
                raise ValueError("unknown fault setting %r" % name)
            if name == "only" and value not in MATCHES:
                raise ValueError("only=%s" % value)
            self.cfg[name] = value

    def add_script(self, entries):
        self.script.extend(entries)

    @staticmethod
    def _matches(match, is_ctl):
        return match in ("all", "any") or (match == "ctl") == is_ctl

    def _take_script(self, is_ctl):
        for i, entry in enumerate(self.script):
            if self._matches(entry.get("match", "any"), is_ctl):
                return self.script.pop(i)
        return None

    def _corrupt(self, data, offset, bit):
        offset = self.rng.randrange(len(data)) if offset < 0 else offset
        bit = self.rng.randrange(8) if bit < 0 else bit
        if offset >= len(data):
            return data, None
        b = bytearray(data)
        b[offset] ^= 1 << bit
        return bytes(b), [offset, bit]

    def push(self, now, data, is_ctl=False, tag=None):
        """The decisions made for this datagram, one dict a copy that goes
        on ({} for none); [{"loss": 1}] when it is lost."""
        cfg = self.cfg
        entry = self._take_script(is_ctl)
        if entry is not None:
            return self._push_scripted(now, data, entry, tag)
        hit = self._matches(cfg["only"], is_ctl)
        # one draw of each kind for every datagram, hit or not: the same
        # seed gives the same faults whatever the traffic mix
        r_loss, r_corrupt, r_dup = self.rng.random(), self.rng.random(), self.rng.random()
        if hit and r_loss < cfg["loss"]:
            return [{"loss": 1}]
        fault = {}
        if hit and r_corrupt < cfg["corrupt"]:
            data, where = self._corrupt(data, int(cfg["offset"]), int(cfg["bit"]))
            if where:
                fault["corrupt"] = where
        copies = 2 if hit and r_dup < cfg["dup"] else 1

        def decide():
            jitter = int(cfg["jitter"])
            delay = int(cfg["delay"]) + (self.rng.randint(0, jitter) if jitter > 0 else 0)
            held = self.rng.random() < cfg["holdback"]
            return (delay, held) if hit else (0, False)

        return self._emit(now, data, fault, copies, decide, tag)

    def _push_scripted(self, now, data, entry, tag):
        if entry.get("loss"):
            return [{"loss": 1}]
        fault = {}
        if "corrupt" in entry:
            data, where = self._corrupt(data, *entry["corrupt"])
            if where:
                fault["corrupt"] = where
        return self._emit(now, data, fault, 2 if entry.get("dup") else 1,
                          lambda: (int(entry.get("delay", 0)), bool(entry.get("hold"))), tag)

    def _emit(self, now, data, fault, copies, decide, tag):
        """Each copy with its own delay and hold-back, from decide()."""
        out = []
        for copy in range(copies):
            f = dict(fault)
            if copies > 1:
                f["dup"] = copy + 1
            delay, held = decide()
            if delay:
                f["delay"] = delay
            if held:
                f["held"] = 1
                self._hold(now + delay, data, f, tag)
            else:
                self._queue(now + delay, data, f, tag)
            out.append(f)
        return out

    def _queue(self, release, data, fault, tag):
        self.order += 1
        heapq.heappush(self.queue, (release, self.order, data, fault, tag))
        # held datagrams go right behind the next one that passes
        for _, _, hdata, hfault, htag in sorted(self.held):
            self.order += 1
            heapq.heappush(self.queue, (release, self.order, hdata, hfault, htag))
        self.held = []

    def _hold(self, ready, data, fault, tag):
        self.order += 1
        self.held.append((ready + int(self.cfg["holdmax"]), self.order, data, fault, tag))

    def pop_due(self, now):
        for item in [h for h in self.held if h[0] <= now]:
            self.held.remove(item)
            heapq.heappush(self.queue, item)
        out = []
        while self.queue and self.queue[0][0] <= now:
            release, _, data, fault, tag = heapq.heappop(self.queue)
            out.append((release, data, fault, tag))
        return out

    def next_release(self):
        times = [q[0] for q in self.queue[:1]] + [h[0] for h in self.held]
        return min(times) if times else None
