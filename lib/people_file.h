// people.json and people.csv, the files of who is who that track writes and
// annotate reads: per frame each person seen, with the pose, the face joined
// to it and that face's trace; and per person when they are on screen.
//
// people.json (keys sorted):
//   {"fps", "frame_count",
//    "frames": [{"frame", "people": [{"face"?, "face_trace"?, "person", "pose"}], "time_seconds"}],
//    "persons": [{"first_frame", "frames_seen", "last_frame", "person", "seconds_seen"}]}
// "face" (run's face object) and "face_trace" are left out when the person
// shows no face in that frame; "pose" is run's pose object. A frame's time
// is when the video shows it (else frame / fps; 0 when neither is known).
//
// people.csv: one row per person per frame seen,
//   frame,time_seconds,person,face_trace,face_x,face_y,face_w,face_h,pose_x,pose_y,pose_w,pose_h
// then <joint>_x,<joint>_y,<joint>_c for the 17 joints; cells empty where
// there is nothing (no face, a joint not seen, no frame rate for the time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "input_text.h"
#include "json_writer.h"
#include "records.h"
#include "status.h"

namespace facepose {

struct PersonInFrame {
  int64_t person = 0;
  PoseResult pose;
  std::optional<FaceResult> face;
  std::optional<int64_t> faceTrace;
  bool operator==(const PersonInFrame&) const = default;
};

struct PeopleFrame {
  int64_t frame = 0;
  // When the frame is shown; nothing when neither the video's timestamps
  // nor its rate tell (people.json then holds 0, people.csv nothing). Read
  // back from people.json, it is always a value: the file cannot tell 0
  // from unknown.
  std::optional<double> timeSeconds;
  std::vector<PersonInFrame> people;
  bool operator==(const PeopleFrame&) const = default;
};

struct PersonSpan {
  int64_t person = 0;
  int64_t firstFrame = 0;
  int64_t lastFrame = 0;
  int64_t framesSeen = 0;
  // How long the frames seen are on screen, each until the next frame is
  // shown (by the frames' times; at most 10 frame periods): frames seen /
  // fps when every frame lasts exactly one period, else to the microsecond;
  // 0 when the rate is unknown.
  double secondsSeen = 0;
  bool operator==(const PersonSpan&) const = default;
};

struct PeopleFile {
  double fps = 0;
  int64_t frameCount = 0;
  std::vector<PersonSpan> persons;  // by person number
  std::vector<PeopleFrame> frames;
  bool operator==(const PeopleFile&) const = default;
};

// The spans of the persons seen in `frames`, by person number.
// A person's frames are counted once however many poses they have there.
std::vector<PersonSpan> personSpans(const std::vector<PeopleFrame>& frames, double fps);

// Seen for a second or more (10 frames or more when the rate is unknown):
// a person, not a pose found once.
bool seenForASecond(const PersonSpan& span, double fps);

void writePeopleJson(JsonWriter& json, const PeopleFile& file);
Expected<PeopleFile> readPeopleJson(const InputText& json);

// people.csv, handed to `out` a chunk of about a megabyte at a time, so an
// hour's rows are never all in memory as text; peopleCsv() is the same as
// one string.
void writePeopleCsv(ByteSink& out, const PeopleFile& file);
std::string peopleCsv(const PeopleFile& file);

}  // namespace facepose
