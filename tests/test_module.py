"""The module object: its surface, registration order and initialisation."""

import importlib
import sys
import textwrap

import pytest

import morva

CLASSES = [
    "RunMode", "TradeKind", "TradeType", "TradeSide", "OrderStatus", "CandleInterval",
    "EventType", "Pair", "Candle", "Order", "Position",
]
EXPORTED = CLASSES + [
    "safe_float",
    "truncate_to_day",
    "str_to_date",
    "date_to_str",
    "ms_to_date",
    "now_date",
    "now_ms",
]
FUNCTIONS = {
    "safe_float": ("(value, decimals)", "安全浮点数"),
    "truncate_to_day": ("(date)", "截断日期到天"),
    "str_to_date": ("(s)", "字符串转日期"),
    "date_to_str": ("(d)", "日期转字符串"),
    "ms_to_date": ("(ts)", "时间戳转日期"),
    "now_date": ("()", "获取当前时间"),
    "now_ms": ("()", "获取当前时间戳"),
}


def test_all_lists_every_export_in_order():
    assert morva.__all__ == EXPORTED
    assert morva.__doc__ == ""
    assert morva.__name__ == "morva"
    public = sorted(name for name in vars(morva) if not name.startswith("__"))
    assert public == sorted(EXPORTED)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_bound_to_the_module(name):
    function = getattr(morva, name)
    signature, doc = FUNCTIONS[name]
    assert function.__module__ == "morva"
    assert function.__self__ is morva
    assert function.__name__ == name
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


@pytest.mark.parametrize("name", CLASSES)
def test_classes_refuse_construction_and_subclassing(name):
    cls = getattr(morva, name)
    assert cls.__module__ == "builtins"
    assert (cls.__name__, cls.__qualname__) == (name, name)
    assert cls.__flags__ & (1 << 10) == 0  # not a base type
    for call in (lambda: cls(), lambda: cls(1), lambda: cls.__new__(cls)):
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_reimport_gives_the_cached_module():
    saved = sys.modules.pop("morva")
    try:
        again = importlib.import_module("morva")
        assert again is saved
        assert again.__all__ == EXPORTED
    finally:
        sys.modules["morva"] = saved


def test_subinterpreter_import_is_refused(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    result = tmp_path / "result.txt"
    code = textwrap.dedent(f"""
        try:
            import morva
        except ImportError as error:
            outcome = "ImportError: " + str(error)
        else:
            outcome = "imported"
        with open({str(result)!r}, "w") as file:
            file.write(outcome)
    """)
    assert testcapi.run_in_subinterp(code) == 0
    outcome = result.read_text()
    assert outcome.startswith("ImportError: ")
    assert "subinterpreters" in outcome
