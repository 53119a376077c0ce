hello HH AH L OW
world W ER L D
the DH AH
one W AH N
two T UW
three TH R IY
speech S P IY CH
component K AH M P OW N AH N T
