"""``info``: firmware, model, identity and network configuration."""

from __future__ import annotations

import argparse

from ..core import Context, add_command, fmt

ORDER = 10

LABELS = [
    ("firmware", "firmware"),
    ("model", "model"),
    ("sub_version", "sub-version"),
    ("name", "name"),
    ("type", "type"),
    ("uid", "UID"),
    ("sn", "serial number"),
    ("pcba_sn", "PCBA serial number"),
    ("gearbox_sn", "gearbox serial number"),
    ("mac_address", "MAC address"),
    ("static_ip", "static IP"),
    ("subnet_mask", "subnet mask"),
    ("gateway", "gateway"),
    ("dns_1", "DNS 1"),
    ("dns_2", "DNS 2"),
    ("dhcp", "DHCP"),
]


def register(sub: argparse._SubParsersAction) -> None:
    add_command(sub, "info", run, "firmware, model, identity and network configuration", table=True)


def run(ctx: Context, args: argparse.Namespace) -> int:
    joints = ctx.joints(args.addresses)
    model = joints.model()
    config = joints.comm_config()
    results = ctx.collect(joints, {i: {**model[i], **config[i]} for i in joints.live})
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    from rich import box
    from rich.table import Table

    for r in results:
        if "error" in r:
            continue
        t = Table(title=f"actuator {r['address']}", box=box.SIMPLE_HEAD, show_header=False, title_justify="left")
        t.add_column("item", style="bold")
        t.add_column("value")
        for key, label in LABELS:
            t.add_row(label, fmt(r.get(key)))
        ctx.out.print(t)
    return ctx.exit_code()
