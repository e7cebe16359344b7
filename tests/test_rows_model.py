"""rows() and getter() against a model: whatever a loop does with the rows it
is given (keeps them or lets them go, hashes them, compares them, puts them
in sets and dicts and looks them up there, unpacks them), every answer is the
one a fresh tuple of attribute reads gives.

rows() and getter() refill their last tuple in place when nothing else holds
it, as zip and enumerate do; a refilled tuple must keep nothing of its former
values, such as a hash the interpreter cached inside it."""

import gc
import sys
import sysconfig
from datetime import datetime, timedelta, timezone
from itertools import islice

from hypothesis import HealthCheck, given, settings, strategies as st

import morva_records
from morva import Candle, Order, Pair, Position

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

# The versions whose tuples have been looked at for what they cache inside
# themselves: rows_and_getter_classes.cc refills tuples on these alone, and
# never on a free-threaded build.
LOOKED_AT = {(3, 12), (3, 13), (3, 14)}

FACTORIES = {Pair: morva_records.pair, Candle: morva_records.candle,
             Order: morva_records.order, Position: morva_records.position}

# Each field's values, by name (a name means the same in every record), and
# the value it holds when it is not read. An enumeration is given by its
# member's int; members are unhashable, so a row holding one is too.
MEMBERS = {"kind": 2, "type": 2, "side": 2, "status": 6, "interval": 5}
TEXT = (st.text(max_size=3), "")
INSTANT = (st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31),
                        timezones=st.just(UTC)), EPOCH)
FLOAT = (st.floats(allow_nan=False), 0.0)  # NaN's hash is its identity's
VALUES = {
    **{name: (st.integers(0, count - 1), 0) for name, count in MEMBERS.items()},
    **dict.fromkeys(["code", "base", "quote", "id"], TEXT),
    **dict.fromkeys(["open_time", "close_time", "create_time"], INSTANT),
    "trades": (st.integers(-(2**63), 2**63 - 1), 0),
    "leverage": (st.integers(-(2**31), 2**31 - 1), 0),
}


def field_values(name):
    return VALUES.get(name, FLOAT)


@st.composite
def scenarios(draw):
    """A record class, the values of the fields to read in each record, and
    how to read them. The values repeat: each field takes its values from a
    pool of two or three. The fields not read hold one value throughout."""
    cls = draw(st.sampled_from(list(FACTORIES)))
    names = morva_records.fields(cls)
    # Half the time only hashable fields, so that rows go into sets and dicts.
    hashable = draw(st.booleans())
    choices = [n for n in names if not (hashable and n in MEMBERS)]
    fields = draw(st.lists(st.sampled_from(choices), min_size=1, max_size=4))
    pools = {name: draw(st.lists(field_values(name)[0], min_size=2, max_size=3, unique=True))
             for name in fields}
    values = [{name: draw(st.sampled_from(pool)) for name, pool in pools.items()}
              for _ in range(draw(st.integers(2, 6)))]
    instants = draw(st.sampled_from([None, "datetime", "ms", "ns"]))
    give_class = draw(st.booleans())
    return cls, values, fields, instants, give_class


def make_records(cls, values):
    fixed = {name: field_values(name)[1] for name in morva_records.fields(cls)}
    return [FACTORIES[cls](**(fixed | changed)) for changed in values]


# A consumer's actions on the rows it is given. Containers 0 and 2 are sets,
# 1 and 3 dicts; 0 and 1 start with every row (a dict maps a row to its first
# position), as a loop's lookup table of wanted rows does, 2 and 3 empty.
# `kept` indices wrap around the rows kept so far.
CONTAINER = st.integers(0, 3)
ACTIONS = st.lists(st.one_of(
    st.sampled_from([("take",), ("keep",), ("release",), ("hashed",), ("unpack",)]),
    st.tuples(st.sampled_from(["drop", "eq", "lt"]), st.integers(0, 3)),
    st.tuples(st.sampled_from(["add", "find", "reset"]), CONTAINER),
    st.tuples(st.just("scan"), CONTAINER, st.integers(1, 4)),
    st.sampled_from([("take",), ("restart",)]),
), min_size=10, max_size=30)

END = "end"  # the answer of a step past the last record


def instant_as(form):
    """How rows() gives an instant read as `moment` for instants=`form`
    (the instants drawn here have no fraction finer than a microsecond)."""
    if form == "datetime":
        return lambda moment: moment
    if form == "ms":
        return lambda moment: (moment - EPOCH) // timedelta(milliseconds=1)
    return lambda moment: (moment - EPOCH) // timedelta(microseconds=1) * 1000


def reference_reader(records, fields, instants):
    """Rows as fresh values from attribute reads: the model."""
    convert = instant_as(instants)

    def value(record, name):
        read = getattr(record, name)
        return convert(read) if isinstance(read, datetime) else read

    if len(fields) == 1:
        return lambda: (value(r, fields[0]) for r in records)
    return lambda: (tuple(value(r, f) for f in fields) for r in records)


def readers(cls, records, fields, instants, give_class):
    """Each way to read the records, as a function that starts a new reading."""
    options = {} if instants is None else {"instants": instants}
    form = instants or "datetime"
    by_rows = dict(options, record=cls) if give_class else options
    getter = morva_records.getter(cls, *fields, **options)
    return {
        "model": reference_reader(records, fields, form),
        "rows(list)": lambda: morva_records.rows(records, *fields, **by_rows),
        "rows(tuple)": lambda: morva_records.rows(tuple(records), *fields, **by_rows),
        "rows(iterator)": lambda: morva_records.rows(iter(records), *fields, **by_rows),
        "getter": lambda: map(getter, records),
    }


def shown(value):
    """A row's values, as a list: an answer must never hold the row itself,
    or the row could not be refilled."""
    return [*value] if type(value) is tuple else value


def same(a, b):
    if type(a) is not type(b):
        return False
    if type(a) is list:
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


class Consumer:
    """One reading of the records and what its loop holds."""

    def __init__(self, start, wanted):
        self.start = start
        self.reader = start()
        self.current = None
        self.position = 0  # of the next row
        self.kept = []
        self.initial = [lambda: set(wanted), lambda: dict(wanted), set, dict]
        self.containers = [make() for make in self.initial]

    def kept_row(self, index):
        return self.kept[index % len(self.kept)]

    def act(self, name, *args):
        """Does `name`, and returns its answer: a value, or the type of the
        exception it raised."""
        try:
            return getattr(self, name)(*args)
        except TypeError:  # a row that holds a member: unhashable, unordered
            return TypeError

    def take(self):
        self.current = None  # let the last row go first, as a loop does
        self.current = next(self.reader, END)
        if self.current is END:
            self.current = None
            return END
        self.position += 1
        return shown(self.current)

    def keep(self):
        if self.current is not None:
            self.kept.append(self.current)

    def drop(self, index):
        if self.kept:
            del self.kept[index % len(self.kept)]

    def release(self):
        self.current = None

    def hashed(self):
        return None if self.current is None else hash(self.current)

    def eq(self, index):
        if self.current is not None and self.kept:
            return self.current == self.kept_row(index)
        return None

    def lt(self, index):
        if self.current is not None and self.kept:
            return self.current < self.kept_row(index)
        return None

    def add(self, which):
        if self.current is None:
            return None
        container = self.containers[which]
        if isinstance(container, set):
            container.add(self.current)
        else:
            container[self.current] = self.position - 1
        return len(container)

    def find(self, which):
        if self.current is None:
            return None
        container = self.containers[which]
        if isinstance(container, set):
            return self.current in container
        return container.get(self.current)

    def reset(self, which):
        self.containers[which] = self.initial[which]()

    def unpack(self):
        if type(self.current) is tuple:
            first, *rest = self.current
            return [first, *rest]
        return self.current

    def scan(self, which, count):
        """Looks up the next `count` rows as a builtin's loop does, each row
        let go before the next is made."""
        self.current = None
        container = self.containers[which]
        lookup = container.__contains__ if isinstance(container, set) else container.get
        taken = islice(self.reader, count)
        found = []
        try:
            for row in taken:
                self.position += 1
                found.append(lookup(row))
                del row
        except TypeError:
            found.append(TypeError)
        return found

    def restart(self):
        self.current = None
        self.reader = self.start()
        self.position = 0


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(scenarios(), ACTIONS)
def test_every_way_to_read_rows_answers_as_fresh_tuples(scenario, actions):
    cls, values, *how = scenario
    starts = readers(cls, make_records(cls, values), *how)
    wanted = {}
    for position, row in enumerate(starts["model"]()):
        try:
            wanted.setdefault(row, position)
        except TypeError:  # an unhashable row: no lookup table
            break
    consumers = {name: Consumer(start, wanted) for name, start in starts.items()}
    model = consumers.pop("model")
    for step, action in enumerate(actions):
        expected = model.act(*action)
        for name, consumer in consumers.items():
            got = consumer.act(*action)
            assert same(got, expected), f"{name}, action {step} {action}: {got!r} != {expected!r}"


def test_tuples_are_refilled_only_where_the_interpreter_was_looked_at():
    version = sys.version_info[:2]
    assert FREE_THREADED or version in LOOKED_AT, (
        f"rows() and getter() give a new tuple a row on CPython {version[0]}.{version[1]}, "
        "which has not been looked at: check what a tuple caches inside itself on this "
        "version (its PyTupleObject, and what zip and enumerate reset when they recycle "
        "one), reset it in refilled() and list the version in the comment beside "
        "kReuseTuples in src/functions/morva_records/rows_and_getter_classes.cc, let "
        "kReuseTuples "
        "refill on it, and add it to LOOKED_AT in this file")
    # The model test above refills tuples where they are refilled at all: a
    # reading keeps its last tuple exactly there.
    candles = [morva_records.candle(
        kind=0, code="X", interval=0, open_time=EPOCH, close_time=EPOCH, open=1.0, high=2.0,
        low=0.5, close=1.5, volume=1.0, amount=1.0, trades=1)]
    rows = morva_records.rows(candles, "open", "close")
    row = next(rows)
    getter = morva_records.getter(Candle, "open", "close")
    got = getter(candles[0])
    keeps = not FREE_THREADED
    assert any(r is row for r in gc.get_referents(rows)) == keeps, (
        "kReuseTuples in rows_and_getter_classes.cc and LOOKED_AT here disagree")
    assert any(r is got for r in gc.get_referents(getter)) == keeps, (
        "kReuseTuples in rows_and_getter_classes.cc and LOOKED_AT here disagree")
