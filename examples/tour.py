"""A tour of morva: every function and class, with real output."""

import morva


def show(expression: str) -> None:
    try:
        value = eval(expression, vars(morva))
    except Exception as error:  # the tour shows failures as they are raised
        print(f"{expression:55} raises {type(error).__name__}: {error}")
    else:
        print(f"{expression:55} = {value!r}")


print("morva exports:", ", ".join(morva.__all__))

print("\n# safe_float: rounds the decimal you see, half away from zero")
show("safe_float(2.675, 2)")
show("round(2.675, 2)")
show("safe_float(0.1 + 0.2, 2)")
show("safe_float(-1234.5678, 0)")
show("safe_float(1.0, 2**32)")
