// placeholder until the points module lands
