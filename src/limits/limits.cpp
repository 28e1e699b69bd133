// placeholder until the limits module lands
