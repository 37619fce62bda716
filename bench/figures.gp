# Draws hogbench's figures as SVG from the samples it writes with --figures DIR:
#   gnuplot -c bench/figures.gp DIR
# duty.csv: the share of one processor over the last 0.5 s, every 10 ms from 0.5 s, at 30 %.
# fill.csv: resident memory during a 1 GiB fill, a block for each program.
dir = ARG1
set datafile separator ","
set terminal svg size 720,400 dynamic font "sans,12" background "white"
set key top right box opaque
set grid

set output dir."/duty.svg"
set title "Share of one processor over the last 0.5 s, asked for 30 %"
set xlabel "seconds since start"
set ylabel "share (%)"
set xrange [0:3]
set yrange [20:40]
plot for [column = 2:*] dir."/duty.csv" using 1:column with lines linewidth 2 \
     title columnheader(column)

set output dir."/fill.svg"
set title "Resident memory while filling 1 GiB"
set ylabel "resident (MiB)"
set key bottom right
set autoscale x
set yrange [0:1100]
blocks = int(system("grep -c '^seconds' ".dir."/fill.csv"))
plot for [block = 0:blocks - 1] dir."/fill.csv" index block using 1:2 with lines \
     linewidth 2 title columnheader(2)
