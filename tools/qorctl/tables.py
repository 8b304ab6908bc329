"""Tables that fit the terminal without cutting a cell.

rich shrinks a table that is wider than the terminal by wrapping and
cutting its cells ("127.…"), which is no way to show an address. Here every
column is exactly as wide as its widest cell (on a narrow terminal a header
wraps at its spaces), and a table still too wide for the terminal is split
into several tables stacked one under the other, each repeating the key
columns (the address), so that a row can still be followed across them.
80 columns hold the widest qorctl table in two parts.
"""

from __future__ import annotations

from typing import Any, List, Optional, Sequence

# Columns are separated by three spaces (padding 1, rule 1, padding 1).
GAP = 3


class Col:
    """One column: its header, justification, and whether it is a key column
    (repeated in every part of a split table)."""

    def __init__(self, header: str, justify: str = "right", key: bool = False, style: Optional[str] = None) -> None:
        self.header = header
        self.justify = justify
        self.key = key
        self.style = style


def _cell_len(text: str) -> int:
    from rich.cells import cell_len

    return cell_len(text)


def _width(col: Col, cells: Sequence[str], wrap: bool) -> int:
    """The column's width: its widest cell, or its header (its longest word
    when headers may wrap)."""
    head = max((_cell_len(w) for w in col.header.split()), default=0) if wrap else _cell_len(col.header)
    return max([head, *(_cell_len(c) for c in cells)])


def _total(widths: Sequence[int]) -> int:
    return sum(widths) + GAP * (len(widths) - 1)


def parts(columns: Sequence[Col], widths: Sequence[int], room: int) -> List[List[int]]:
    """The column indices of each part: key columns in every part, the others
    in their order, as many per part as fit in ``room`` cells."""
    keys = [i for i, c in enumerate(columns) if c.key]
    base = sum(widths[i] for i in keys) + GAP * max(0, len(keys) - 1)
    out: List[List[int]] = []
    current: List[int] = []
    used = base
    for i, c in enumerate(columns):
        if c.key:
            continue
        need = widths[i] + (GAP if keys or current else 0)
        if current and used + need > room:
            out.append(current)
            current, used = [], base
            need = widths[i] + (GAP if keys else 0)
        current.append(i)
        used += need
    if current or not out:
        out.append(current)
    return [sorted(keys + p) for p in out]


def fit(columns: Sequence[Col], rows: Sequence[Sequence[str]], width: int, title: Optional[str] = None,
        caption: Optional[str] = None, row_styles: Optional[Sequence[Optional[str]]] = None) -> List[Any]:
    """rich Tables holding ``rows`` (cells as text) within ``width`` cells:
    one table if it fits, else several, each with the key columns."""
    from rich import box
    from rich.table import Table
    from rich.text import Text

    # Headers on one line where the table fits so; wrapped at their spaces
    # (and the table split, if need be) where it does not.
    widths = [_width(c, [r[i] for r in rows], wrap=False) for i, c in enumerate(columns)]
    if _total(widths) > width:
        widths = [_width(c, [r[i] for r in rows], wrap=True) for i, c in enumerate(columns)]
    groups = parts(columns, widths, width)
    tables = []
    for n, idx in enumerate(groups):
        t = Table(box=box.SIMPLE_HEAD, title=title if n == 0 else None, title_justify="left",
                  caption=caption if n == len(groups) - 1 else None, caption_justify="left",
                  padding=(0, 1), pad_edge=False, show_edge=False)
        for i in idx:
            c = columns[i]
            # Text, not markup: a unit such as "[rad]" prints as it is.
            t.add_column(Text(c.header), justify=c.justify, width=widths[i], style=c.style)  # type: ignore[arg-type]
        for k, r in enumerate(rows):
            t.add_row(*[Text(r[i]) for i in idx], style=row_styles[k] if row_styles else None)
        tables.append(t)
    return tables


def show(console: Any, columns: Sequence[Col], rows: Sequence[Sequence[str]], **kw: Any) -> None:
    """Prints the rows as tables that fit the console."""
    for t in fit(columns, rows, console.width, **kw):
        console.print(t)


def group(console: Any, columns: Sequence[Col], rows: Sequence[Sequence[str]], **kw: Any) -> Any:
    """The tables as one renderable (for a live view)."""
    from rich.console import Group

    return Group(*fit(columns, rows, console.width, **kw))
