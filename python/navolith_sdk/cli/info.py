"""`navolith info FILE...`: what a file holds, as a table or as JSON."""

from __future__ import annotations

import argparse
import datetime as dt
import json
from typing import Any

from .. import track
from .._navolith_sdk import NavFile, kmh_from_mps
from ..convert.times import point_time, utc_text
from .files import open_nav_file


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "info",
        help="summarise files",
        description="Counts, time span, distance, moving and stopped time, stops, speeds, bounding box, "
        "metadata, provenance, channels, fix quality and suspicious satellite data of each file.",
    )
    command.add_argument("files", nargs="+", metavar="FILE")
    command.add_argument(
        "--min-used",
        type=int,
        default=MIN_USED,
        metavar="N",
        help="fix quality: count the fixes with fewer than N satellites used (default: %(default)s)",
    )
    command.add_argument("--json", action="store_true", help="one JSON object per file, in a list")
    command.set_defaults(run=run)


MIN_USED = 4  # the fewest satellites of a three-dimensional fix with one constellation


def run(arguments: argparse.Namespace) -> int:
    summaries = [
        summarize(arguments.files[i], open_nav_file(path), min_used=arguments.min_used)
        for i, path in enumerate(arguments.files)
    ]
    if arguments.json:
        print(json.dumps(summaries, indent=2, ensure_ascii=False))
    else:
        print("\n\n".join(table(summary) for summary in summaries))
    return 0


def summarize(path: str, file: NavFile, *, min_used: int = MIN_USED) -> dict[str, Any]:
    """The facts `info` shows, as plain JSON values."""
    points = file.points
    summary: dict[str, Any] = {
        "file": path,
        "points": len(points),
        "markers": len(file.markers),
        "event_markers": len(file.event_markers),
        "event_marker_styles": len(file.event_marker_styles),
    }
    if len(points):
        # Points are in time order: the span is the first point's time to the last's.
        first, last = points[0], points[-1]
        start, end = point_time(first.gps_time, first.sys_time), point_time(last.gps_time, last.sys_time)
        summary["start"], summary["end"] = utc_text(start), utc_text(end)
        summary["duration_s"] = (end - start) / dt.timedelta(seconds=1)
        summary.update(track_figures(file))
        quality = quality_figures(file, min_used)
        if quality is not None:
            summary["quality"] = quality
    meta = file.meta
    summary["meta"] = {
        key: value
        for key, value in (
            ("title", meta.title),
            ("device", meta.device),
            ("notes", meta.notes),
            ("identity", meta.identity),
            ("travel_mode", None if meta.travel_mode is None else str(meta.travel_mode)),
        )
        if value is not None
    }
    summary["provenance"] = {
        "sdk_version": meta.sdk_version,
        "sdk_git_commit": meta.sdk_git_commit,
        "sdk_commit_time": None if meta.sdk_commit_time is None else utc_text(meta.sdk_commit_time),
    }
    summary["satellite_findings"] = [
        {"count": count, "summary": text, "hint": hint} for count, text, hint in file.satellite_findings()
    ]
    summary["channels"] = [
        {
            "name": channel.name,
            "unit": None if channel.unit is None else channel.unit.label,
            "samples": len(channel.values) // max(len(channel.components), 1),
            "components": channel.components,
            "period_deg": channel.period_deg,
            "description": channel.description,
        }
        for channel in file.channels
    ]
    return summary


def track_figures(file: NavFile) -> dict[str, Any]:
    """Distance (geodesic, within the file's segments), moving and stopped time, stops,
    speeds and the bounding box, as the core's track analysis gives them."""
    columns = track.track_columns(file)
    motion = track.moving(columns)
    figures: dict[str, Any] = {
        "distance_m": track.length(columns),
        "segments": len(track.segments(columns)),
        "moving_time_s": motion.moving_time_s,
        "stopped_time_s": motion.stopped_time_s,
        "stops": len(track.stops(columns)),
        "max_speed_mps": motion.max_speed_mps,
        "average_speed_mps": motion.average_speed_mps,
    }
    box = track.bounds(columns)
    if box is not None:
        figures["bounding_box"] = {
            "lat_min": box.lat_min,
            "lat_max": box.lat_max,
            "lon_min": box.lon_min,
            "lon_max": box.lon_max,
        }
    return figures


def quality_figures(file: NavFile, min_used: int) -> dict[str, Any] | None:
    """What the satellite reports say of the fixes: how many have one, the median and 95th
    percentile HDOP, the share of reported fixes with fewer than `min_used` satellites used,
    and the constellations tracked; None when no point has a report."""
    import numpy as np

    table = track.quality(file)
    reported = table["has_report"]
    if not reported.any():
        return None
    hdop = table["hdop"][reported]
    hdop = hdop[np.isfinite(hdop)]
    # The constellations by the names of their columns (tracked_gps, ...), in code order.
    seen = [
        name.removeprefix("tracked_") for name in table.columns if name.startswith("tracked_") and table[name].any()
    ]
    return {
        "reported_fixes": int(reported.sum()),
        "hdop_median": float(np.median(hdop)) if len(hdop) else None,
        "hdop_p95": float(np.percentile(hdop, 95)) if len(hdop) else None,
        "min_used": min_used,
        "share_below_min_used": float((table["used"][reported] < min_used).mean()),
        "constellations": seen,
    }


def _duration(seconds: float) -> str:
    whole = int(seconds)
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    fraction = f"{seconds - whole:.6f}".rstrip("0").rstrip(".")[1:]
    return f"{hours}:{minutes:02d}:{secs:02d}{fraction}"


def table(summary: dict[str, Any]) -> str:
    """The summary as aligned lines of text."""
    rows: list[tuple[str, str]] = [
        ("points", f"{summary['points']:,}"),
        ("markers", f"{summary['markers']:,}"),
        ("event markers", f"{summary['event_markers']:,}"),
        ("marker styles", f"{summary['event_marker_styles']:,}"),
    ]
    if "start" in summary:
        rows.append(("time span", f"{summary['start']} .. {summary['end']}"))
        rows.append(("duration", _duration(summary["duration_s"])))
        rows.append(("distance", f"{summary['distance_m'] / 1000:,.3f} km"))
        rows.append(("segments", f"{summary['segments']:,}"))
        rows.append(("moving time", _duration(summary["moving_time_s"])))
        rows.append(("stopped time", _duration(summary["stopped_time_s"])))
        rows.append(("stops", f"{summary['stops']:,}"))
        rows.append(("max speed", f"{kmh_from_mps(summary['max_speed_mps']):,.1f} km/h"))
        rows.append(("average speed", f"{kmh_from_mps(summary['average_speed_mps']):,.1f} km/h"))
    if "bounding_box" in summary:
        box = summary["bounding_box"]
        rows.append(("latitude", f"{box['lat_min']:.6f} .. {box['lat_max']:.6f}"))
        rows.append(("longitude", f"{box['lon_min']:.6f} .. {box['lon_max']:.6f}"))
    if "quality" in summary:
        quality = summary["quality"]
        rows.append(("satellite reports", f"{quality['reported_fixes']:,} fixes"))
        if quality["hdop_median"] is not None:
            rows.append(("HDOP", f"median {quality['hdop_median']:.2f}, 95th percentile {quality['hdop_p95']:.2f}"))
        rows.append((f"fewer than {quality['min_used']} used", f"{quality['share_below_min_used']:.1%} of fixes"))
        rows.append(("constellations", ", ".join(quality["constellations"]) or "none"))
    rows.extend((key.replace("_", " "), value) for key, value in summary["meta"].items())
    provenance = summary["provenance"]
    written_by = " ".join(
        part
        for part in (
            f"navolith_sdk {provenance['sdk_version']}" if provenance["sdk_version"] else "",
            f"commit {provenance['sdk_git_commit'][:12]}" if provenance["sdk_git_commit"] else "",
            f"of {provenance['sdk_commit_time']}" if provenance["sdk_commit_time"] else "",
        )
        if part
    )
    rows.append(("written by", written_by or "unknown"))
    for channel in summary["channels"]:
        detail = f"{channel['samples']:,} samples"
        if channel["unit"] is not None:
            detail += f" in {channel['unit']}"
        if channel["components"]:
            detail += f" ({', '.join(channel['components'])})"
        rows.append((f"channel {channel['name']}", detail))
    for finding in summary["satellite_findings"]:
        rows.append(("satellite data", f"{finding['count']:,} {finding['summary']}"))
    width = max(len(label) for label, _ in rows)
    return "\n".join([summary["file"], *(f"  {label:<{width}}  {value}" for label, value in rows)])
