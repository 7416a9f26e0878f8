#!/bin/sh
# Regenerates the binary vectors beside this script. Run by hand from this folder; the build and
# the tests only read the checked-in results.
set -e
protoc --encode=upsidedown.BackIndexRowValue back_index.proto < one_entry.txt > one_entry.bin
protoc --encode=upsidedown.BackIndexRowValue back_index.proto < full.txt > full.bin
protoc --encode=upsidedown.BackIndexRowValueExtra back_index.proto < unknown.txt > unknown.bin
protoc --encode=upsidedown.BackIndexRowValuePacked back_index.proto < packed.txt > packed.bin
