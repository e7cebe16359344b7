"""Type stubs for the morva extension module."""

__all__ = [
    "safe_float",
]

def safe_float(value: float, decimals: int) -> float:
    """安全浮点数"""
