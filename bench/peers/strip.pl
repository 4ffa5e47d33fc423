# The report with perl: perl strip.pl IN NAME > OUT
my ($in, $name) = @ARGV;
binmode STDOUT;
$/ = "\r\n";
my ($first, $last, $seen) = ('', '', 0);
open(my $f, '<:raw', $in) or die "$in: $!";
while (<$f>) {
  chomp;
  if (substr($_, 2, 1) eq '/' && substr($_, 5, 1) eq '/') {
    my $p = substr($_, 0, 15);
    $first = $p unless $seen++;
    $last = $p;
  }
}
close $f;
print "\xFF\r\n$name - From: $first   To: $last\r\n", "\xCD" x 53, "\r\n";
open($f, '<:raw', $in) or die "$in: $!";
while (<$f>) {
  chomp;
  my $l = $_;
  print "$l\r\n" if substr($l, 2, 1) eq '/' && substr($l, 5, 1) eq '/';
  $l =~ s/^ +// if substr($l, 0, 4) eq '  A:';
  if (substr($l, 0, 2) eq 'A:') { $l =~ s/^[A:]+//; print "$l\r\n"; }
  if (substr($l, 0, 1) eq ':') { $l =~ s/^:+//; print "$l\r\n"; }
  if (substr($l, 0, 1) eq ';') { $l =~ s/^;+//; print "$l\r\n"; }
}
