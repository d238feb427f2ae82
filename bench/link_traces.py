#!/usr/bin/env python3
"""The plain Python way to link face traces to poses, for comparison with
idjoin in idjoin_bench: json.load both files, one loop, json.dump.

    link_traces.py face_traced.json pose.json pose_traced.json

Each pose takes, in file order, the nearest face of its frame whose centre
lies under 50 px (city-block) from its nose and that no earlier pose took.
"""
import json
import statistics
import sys


def main():
    face_path, pose_path, out_path = sys.argv[1:4]
    with open(face_path, encoding="utf-8") as f:
        faces = json.load(f)
    with open(pose_path, encoding="utf-8") as f:
        poses = json.load(f)

    faces_by_frame = {fr["frame_number"]: fr["faces"] for fr in faces["frames"]}
    frames, distances, mapping = [], [], {}
    matched = unmatched = with_pose = 0
    for pf in poses["frames"]:
        number = pf.get("frame") or 0
        centres = [(f["bbox"]["x"] + f["bbox"]["width"] / 2, f["bbox"]["y"] + f["bbox"]["height"] / 2, f["trace_id"])
                   for f in faces_by_frame.get(number, [])]
        taken = set()
        persons = []
        for index, person in enumerate(pf["persons"]):
            nose = next((k for k in person["keypoints"] if k["name"] == "nose"), None)
            best, best_d = None, float("inf")
            if nose is not None:
                for i, (cx, cy, _) in enumerate(centres):
                    d = abs(cx - nose["x"]) + abs(cy - nose["y"])
                    if i not in taken and d < best_d:
                        best, best_d = i, d
            out = {"person_index": index, "keypoints": person["keypoints"], "match_distance": best_d}
            if "bbox" in person:
                out["bbox"] = person["bbox"]
            if best is not None and best_d < 50:
                taken.add(best)
                trace = centres[best][2]
                out["trace_id"] = trace
                matched += 1
                distances.append(best_d)
                m = mapping.setdefault(str(trace), {"trace_id": trace, "pose_count": 0, "frames": set()})
                m["pose_count"] += 1
                m["frames"].add(number)
            else:
                unmatched += 1
            persons.append(out)
        with_pose += bool(persons)
        frames.append({"frame_number": number, "time_seconds": pf.get("timestamp") or 0.0, "persons": persons})

    for m in mapping.values():
        m["frames"] = sorted(m["frames"])
    result = {
        "fps": faces["fps"], "frame_count": faces["frame_count"], "status": faces["status"], "frames": frames,
        "trace_mapping": mapping,
        "stats": {"total_frames": len(frames), "frames_with_pose": with_pose, "matched_poses": matched,
                  "unmatched_poses": unmatched,
                  "avg_distance": statistics.fmean(distances) if distances else 0.0,
                  "median_distance": statistics.median(distances) if distances else 0.0},
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=2, sort_keys=True)


if __name__ == "__main__":
    main()
