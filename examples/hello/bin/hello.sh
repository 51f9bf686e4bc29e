#!/bin/sh
# Greets with the text configured in ../etc/hello.conf.
here=$(cd "$(dirname "$0")/.." && pwd)
greeting=$(sed -n 's/^greeting=//p' "$here/etc/hello.conf")
echo "${greeting:-Hello}, world!"
