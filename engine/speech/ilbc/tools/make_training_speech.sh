#!/bin/sh
# Recreates the speech and noise used to train the LSF codebook (tools/train_lsf_codebook.cpp):
# six sentences in seventeen voices at varied pitch, rate and level, plus three noises, as raw
# signed 16-bit mono files at 8 kHz in the folder given (default ./lsf_training).
set -e
out=${1:-lsf_training}
mkdir -p "$out"
cd "$out"
i=0
for voice in en en-us en+f3 en+m3 en+f2 en+m7 en-gb-x-rp+f4 de fr es it pt nl pl sv ru fi; do
  for text in \
    "The north wind and the sun were disputing which was the stronger, when a traveller came along wrapped in a warm cloak." \
    "They agreed that the one who first succeeded in making the traveller take his cloak off should be considered stronger than the other." \
    "Then the north wind blew as hard as he could, but the more he blew the more closely did the traveller fold his cloak around him." \
    "A quick brown fox jumps over the lazy dog while seven shy zebras quietly munch on fresh green grass near the river bank." \
    "Please call me back this afternoon, I will be at the office until six, and after that you can reach me on my mobile phone." \
    "Numbers like one hundred and twenty three, four thousand five hundred, and ninety nine point nine percent are hard to say quickly."
  do
    i=$((i + 1))
    espeak-ng -v "$voice" -p $((30 + (i * 13) % 60)) -s $((130 + (i * 7) % 60)) -w t.wav "$text"
    sox t.wav -r 8000 -b 16 -c 1 -e signed-integer "$i.raw" gain -$(((i * 5) % 18))
  done
done
rm -f t.wav
sox -n -r 8000 -b 16 -c 1 -e signed-integer n1.raw synth 10 whitenoise vol 0.1
sox -n -r 8000 -b 16 -c 1 -e signed-integer n2.raw synth 10 pinknoise vol 0.2
sox -n -r 8000 -b 16 -c 1 -e signed-integer n3.raw synth 10 brownnoise vol 0.3
