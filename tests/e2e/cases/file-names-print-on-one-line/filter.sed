s/(TIME since start: )[0-9]+ s; this file: [0-9]+ s$/\1<s> s; this file: <s> s/
