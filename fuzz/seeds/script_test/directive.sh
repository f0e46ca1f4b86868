  	#SBATCH -N 1
sleep 60
